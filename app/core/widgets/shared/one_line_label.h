#pragma once
// A label that keeps its text on one line and ends it with an ellipsis when its width is too
// short, as list rows and cards expect; text() stays the whole text.
//
//   auto* subtitle = new OneLineLabel(tr("A long subtitle"));

#include <QLabel>

class OneLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit OneLineLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return full_; }
    QString shownText() const { return QLabel::text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString full_;
};
