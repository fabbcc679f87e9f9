#pragma once
// A hover-aware holder: the builder makes the content for the hovered flag, and runs again
// only when the flag changes (once per enter, once per exit), not on pointer movement.
//
//   auto* h = new Hoverable([](bool hovered) { return new QLabel(hovered ? "Open" : "…"); }, Qt::PointingHandCursor);

#include <QWidget>

#include <functional>
#include <optional>

class Hoverable : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(bool hovered)>;
    explicit Hoverable(Builder builder, std::optional<Qt::CursorShape> cursor = std::nullopt, QWidget* parent = nullptr);

    bool hovered() const { return hovered_; }
    QWidget* content() const { return content_; }
    int builds() const { return builds_; }

signals:
    void hoverChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    void rebuild();

    Builder builder_;
    QWidget* content_ = nullptr;
    bool hovered_ = false;
    int builds_ = 0;
};
