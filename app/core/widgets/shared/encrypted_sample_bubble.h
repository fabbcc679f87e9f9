#pragma once
// A sample message bubble that shows what an encrypted message looks like: a padlock and
// "Hello" on the encrypted bubble's fill and border. The padlock is drawn here for the
// explainers too.

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QWidget>

// A closed padlock filling box (body below, shackle above), stroked in colour.
void paintKitPadlock(QPainter& painter, const QRectF& box, const QColor& colour);

class EncryptedSampleBubble : public QWidget {
    Q_OBJECT
public:
    explicit EncryptedSampleBubble(QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};
