#pragma once
// What assistive technology reads of the painted transcript: its viewport is a list and each
// realised row an item named by its sender and its text, placed where the row is painted.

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

private:
    TranscriptView* view() const;
    QStringList realisedKeys() const;

    mutable QHash<QString, QAccessible::Id> rows_;
};

// Makes every transcript's viewport answer with TranscriptListAccessible; once per process.
void installTranscriptAccessibility();
