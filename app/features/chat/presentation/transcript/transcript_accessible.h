#pragma once
// What assistive technology reads of the painted transcript and how the keyboard walks it. The
// transcript is a named group; its viewport is a list of the realised rows, each read as sender,
// text, time and (for own messages) delivery state, with the date pills and the "Unread
// messages" divider as read-only lines before their row. Up and Down move a focused row (drawn
// with a focus frame once the keyboard moved there), Home and End go to the oldest and newest
// loaded rows, the menu key opens its message menu.

#include <QAccessibleWidget>
#include <QHash>

class TranscriptView;

class TranscriptListAccessible : public QAccessibleWidget {
public:
    explicit TranscriptListAccessible(QWidget* viewport);
    ~TranscriptListAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // One entry per child: a row key, with "d:" for its divider and "t:" for its date pill.
    QStringList entries() const;

private:
    TranscriptView* view() const;
    // The child for one of entries(), made and registered on first use.
    QAccessibleInterface* childFor(const QString& entry) const;

    mutable QHash<QString, QAccessible::Id> children_;
};

// Makes every transcript answer assistive technology as above (once per process) and gives this
// one its keyboard row focus.
void installTranscriptAccessibility(TranscriptView* view);

// The row the keyboard is on (empty when none): what Up, Down and the menu key act on.
QString transcriptFocusedRow(const TranscriptView* view);
