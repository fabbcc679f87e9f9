#pragma once
// The page stack of the welcome route: the credential picker and every page opened from it
// live here, so Esc and back walk inside the login window without the router. Pages find the
// nearest stack by their ancestors; without one they fall back to the router.

#include <QStackedWidget>

#include <cstdint>
#include <optional>

class AuthPageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit AuthPageStack(QWidget* root, QWidget* parent = nullptr);

    void push(QWidget* page);
    // Removes the top page; false when only the first is left.
    bool pop();
    bool canPop() const { return count() > 1; }
    QWidget* top() const { return widget(count() - 1); }

    // The stack that holds widget, or nullptr.
    static AuthPageStack* nearest(const QWidget* widget);
};

// The service codes a sign-in page shows under its field; any other error is a snack.
bool isInlineAuthError(std::optional<int64_t> code);
