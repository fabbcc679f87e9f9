/*
 * Defines the shell's providers with the values they give until something else is bound: flags
 * off, an empty downloads summary, and calls without effect.
 */
#include "app/features/shell/logic/shell_ports.h"

#include "platform/state/ports.h"

const Provider<bool> shellChatBadgeFlagProvider{"shellChatBadgeFlag", [](Ref&) { return false; }};
const PortDeclaration shellChatBadgeFlagPort = declarePort(shellChatBadgeFlagProvider);
const Provider<bool> shellAskMarkProvider{"shellAskMark", [](Ref&) { return false; }};
const PortDeclaration shellAskMarkPort = declarePort(shellAskMarkProvider);
const StateProvider<DownloadsSummary> downloadsSummaryProvider{"downloadsSummary", DownloadsSummary{}};
// Both members start as empty functions, so callers test them before calling.
const Provider<ShellChatPort> shellChatPortProvider{"shellChatPort", [](Ref&) { return ShellChatPort{}; }};
const PortDeclaration shellChatPortDeclared = declarePort(shellChatPortProvider, PORT_MEMBER(ShellChatPort, openDirect), PORT_MEMBER(ShellChatPort, rowType));
// Unlike the chat port's members, this default and the two below are real callables, which lets
// callers invoke them without a test.
const Provider<ShellReload> localAgentsReloadProvider{"localAgentsReload", [](Ref&) { return ShellReload([] {}); }};
const Provider<ShellReload> downloadsReloadProvider{"downloadsReload", [](Ref&) { return ShellReload([] {}); }};
const Provider<AddContactOpener> addContactOpenerProvider{"addContactOpener",
                                                          [](Ref&) { return AddContactOpener([](const QString&, const std::optional<QString>&) {}); }};
