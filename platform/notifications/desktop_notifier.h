#pragma once
// The desktop's notification facility: shows a notification under a caller-chosen id (a newer
// one with the same id takes the older one's place), closes one, and reports which one the
// user clicked by the payload it was shown with. One implementation per desktop; this is the
// switch point.
//
//   std::shared_ptr<DesktopNotifier> notifier = createDesktopNotifier();
//   co_await notifier->initialize({"Halvorn", "halvorn"}, [](QString payload) { ... });
//   co_await notifier->show(7, "Ana", "see you", "conv_1");
//   co_await notifier->cancel(7);

#include "platform/async/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

struct DesktopNotifierSettings {
    QString appName;
    // The desktop entry of the application (its .desktop file name without the suffix).
    QString desktopEntry;
};

// The notification server is missing, refused the call or answered nonsense.
class DesktopNotifierError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DesktopNotifier {
public:
    using ActivationHandler = std::function<void(const QString& payload)>;

    virtual ~DesktopNotifier() = default;

    // Takes the settings and the handler of clicks; a second call replaces both.
    virtual Task<void> initialize(DesktopNotifierSettings settings, ActivationHandler onActivated) = 0;
    // Title and body are plain text. Throws DesktopNotifierError.
    virtual Task<void> show(int id, QString title, QString body, QString payload) = 0;
    // An id without a notification is not an error. Throws DesktopNotifierError.
    virtual Task<void> cancel(int id) = 0;
};

// The facility of the user's desktop session.
std::shared_ptr<DesktopNotifier> createDesktopNotifier();
