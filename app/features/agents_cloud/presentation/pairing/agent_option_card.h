#pragma once
// One way to bring an agent in: a 48-unit picture, a title (with an optional badge after it)
// over a subtitle or a subtitle view, and a chevron; the whole card is one tap target.

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;

struct AgentOptionCardInputs {
    QWidget* leading = nullptr;
    QString title;
    QString subtitle;
    std::function<void()> onTap;
    QWidget* badge = nullptr;
    QWidget* subtitleView = nullptr; // shown instead of the subtitle text
};

class AgentOptionCard : public QFrame {
    Q_OBJECT
public:
    explicit AgentOptionCard(AgentOptionCardInputs inputs, QWidget* parent = nullptr);
    QString title() const;
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void restyle(bool hovered);
    std::function<void()> onTap_;
    QLabel* title_;
};

// A row of the do-it-yourself list: borderless, an icon, two lines and a trailing icon.
class AgentDiyRow : public QFrame {
    Q_OBJECT
public:
    AgentDiyRow(QString icon, QString title, QString subtitle, QString trailing, std::function<void()> onTap,
                QWidget* parent = nullptr);
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
};
