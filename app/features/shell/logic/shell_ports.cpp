#include "app/features/shell/logic/shell_ports.h"

const Provider<bool> shellChatBadgeFlagProvider{"shellChatBadgeFlag", [](Ref&) { return false; }};
const Provider<bool> shellAskMarkProvider{"shellAskMark", [](Ref&) { return false; }};
const StateProvider<DownloadsSummary> downloadsSummaryProvider{"downloadsSummary", DownloadsSummary{}};
const Provider<ShellChatPort> shellChatPortProvider{"shellChatPort", [](Ref&) { return ShellChatPort{}; }};
const Provider<ShellReload> localAgentsReloadProvider{"localAgentsReload", [](Ref&) { return ShellReload([] {}); }};
const Provider<ShellReload> downloadsReloadProvider{"downloadsReload", [](Ref&) { return ShellReload([] {}); }};
const Provider<AddContactOpener> addContactOpenerProvider{"addContactOpener",
                                                          [](Ref&) { return AddContactOpener([](const QString&) {}); }};
