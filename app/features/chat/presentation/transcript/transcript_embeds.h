#pragma once
// Widgets that stand in a text bubble in place of its text (an agent's question card), made
// by the view's factory once per row and message content, placed over their rows while those
// are near the viewport. A widget that asks for another height has its row measured again.

#include "app/core/models/message.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;
class TranscriptView;

class TranscriptEmbeds : public QObject {
public:
    using Factory = std::function<QWidget*(const Message& message, QWidget* parent)>;

    explicit TranscriptEmbeds(TranscriptView& view) : v_(view) {}

    // Drops every widget made so far.
    void setFactory(Factory factory);
    bool hasFactory() const { return static_cast<bool>(factory_); }
    bool isEmpty() const { return embeds_.isEmpty(); }
    // The widget of a row, made again when its content changed; null when the row has none.
    QWidget* ensure(qsizetype index);
    QWidget* of(const QString& rowKey) const;
    // Deletes the widgets of rows not among these keys.
    void keepWithin(const QSet<QString>& liveKeys);
    // Shows each measured row's widget near the viewport over its row and hides the rest.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Embed {
        size_t content = 0; // what the widget was made from
        QPointer<QWidget> widget;
    };
    TranscriptView& v_;
    Factory factory_;
    QHash<QString, Embed> embeds_;
};
