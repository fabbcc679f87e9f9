#pragma once
// How often each tab of the shell was tapped again while selected: a map from the tab's path
// ("/chat") to a counter, a missing entry counting as 0. Pages scroll to their top when theirs
// grows.
//
//   scope.read(tabDoubleTapProvider.notifier)->request("/chat");

#include "platform/state/state.h"

#include <QHash>
#include <QString>

class TabDoubleTapNotifier : public StateNotifier<QHash<QString, int>> {
public:
    TabDoubleTapNotifier() : StateNotifier(QHash<QString, int>()) {}
    // One more for the path; the map is replaced so listeners of that entry react.
    void request(const QString& path);
};

extern const NotifierProvider<TabDoubleTapNotifier> tabDoubleTapProvider;
