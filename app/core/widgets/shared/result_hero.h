#pragma once
// The big round icon, title and optional body at the end of a creation or connection flow.
//
//   auto* hero = ResultHero::success(this, tr("Agent created"), tr("It is ready to chat."));

#include <QColor>
#include <QWidget>

class ResultHero : public QWidget {
    Q_OBJECT
public:
    enum class Icon { check, cross };
    ResultHero(Icon icon, QColor circle, QColor iconColor, const QString& title, const QString& body = {},
               QWidget* parent = nullptr);
    // Colours from the palette of `context` (the window the hero goes into).
    static ResultHero* success(const QWidget* context, const QString& title, const QString& body = {});
    static ResultHero* failure(const QWidget* context, const QString& title, const QString& body = {});

    Icon icon() const { return icon_; }
    QColor circleColor() const { return circle_; }
    QColor iconColor() const { return iconColor_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    Icon icon_;
    QColor circle_;
    QColor iconColor_;
};
