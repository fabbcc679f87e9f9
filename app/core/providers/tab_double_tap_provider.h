#pragma once
// How often each tab of the shell was tapped again while selected: a map from the tab's path
// ("/chat") to a counter, a missing entry counting as 0. Pages scroll to their top when theirs
// grows.
//
//   scope.read(tabDoubleTapProvider.notifier)->tapped("/chat");  // from the side rail

#include "platform/state/state.h"

#include <QHash>
#include <QString>

class TabDoubleTapNotifier : public StateNotifier<QHash<QString, int>> {
public:
    TabDoubleTapNotifier() : StateNotifier(QHash<QString, int>()) {}
    // One more for the path; the map is replaced so listeners of that entry react.
    void request(const QString& path);
    // A tap on a shell tab: the second tap on the same tab within 320 ms is a request.
    void tapped(const QString& path);

    static constexpr int64_t kWithinMs = 320;

private:
    QString lastPath_;
    int64_t lastAtMs_ = 0;
};

extern const NotifierProvider<TabDoubleTapNotifier> tabDoubleTapProvider;
