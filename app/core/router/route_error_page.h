#pragma once
// The page of a location that matches no route (or whose redirects never settle): a
// crossed-out compass, "Page not found" and a way back to the conversations.

#include <QWidget>

class AppRouter;
class QLabel;
class QPushButton;

class RouteErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit RouteErrorPage(AppRouter& router, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QLabel* title_;
    QPushButton* backHome_;
};
