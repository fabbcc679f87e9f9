#pragma once
// Lets an agent console page recover when its embedded web view cannot be made: each open page
// registers a callback, and a matching failure hands the newest one its recovery (the page then
// shows its failure view with a retry). One failure recovers one page.
//
//   WebViewCreationGuard::instance().registerCallback(id, [page] { page->showFailure(); });
//   if (WebViewCreationGuard::instance().maybeRecover(errorText)) return; // handled

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// True for the web-view settings cast failure that a failed creation reports.
bool isWebViewSettingsCastFailure(const QString& errorText);

class WebViewCreationGuard {
public:
    using Recovery = std::function<void()>;
    static WebViewCreationGuard& instance();

    // The id names the registration for unregisterCallback.
    int64_t registerCallback(Recovery recovery);
    void unregisterCallback(int64_t id);
    // False with no page registered or for another error; else the newest page's recovery runs
    // right after the current event, that page leaves the list, and the answer is true.
    bool maybeRecover(const QString& errorText);
    std::size_t size() const { return pending_.size(); }

private:
    std::vector<std::pair<int64_t, Recovery>> pending_;
    int64_t nextId_ = 1;
};
