#include "app/core/providers/tab_double_tap_provider.h"

void TabDoubleTapNotifier::request(const QString& path)
{
    QHash<QString, int> next = state();
    next[path] = next.value(path) + 1;
    setState(std::move(next));
}

const NotifierProvider<TabDoubleTapNotifier> tabDoubleTapProvider{
    "tabDoubleTap", [](Ref&) { return std::make_shared<TabDoubleTapNotifier>(); }};
