#pragma once
// The desktop layout's sizes the user drags (the list column's width, the composer's height),
// kept in the preference store within fixed ranges, and the shell-wide selections that the
// list columns, the detail panes and the shell share.
//
//   scope.read(desktopChatListWidthProvider.notifier)->set(300);
//   bool wide = isWideLayout(window()->width());

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class PreferenceStore;

class DesktopChatListWidth : public StateNotifier<double> {
public:
    static constexpr double kDefault = 320;
    static constexpr double kMin = 240;
    static constexpr double kMax = 480;
    static inline const QString kKey = QStringLiteral("desktop.chatListWidth");

    // Starts at the default and reads the stored width; a store that fails leaves the default.
    explicit DesktopChatListWidth(std::shared_ptr<PreferenceStore> store);
    // Clamps; a changed value is published and written at once.
    void set(double width);

private:
    std::shared_ptr<PreferenceStore> store_;
};

class DesktopInputBarHeight : public StateNotifier<std::optional<double>> {
public:
    static constexpr double kMin = 64;
    static constexpr double kMax = 300;
    static inline const QString kKey = QStringLiteral("desktop.inputBarHeight");

    // None (the composer's own height) unless a height is stored.
    explicit DesktopInputBarHeight(std::shared_ptr<PreferenceStore> store);
    void set(double height);
    // Back to none, removing the stored key; nothing when already none.
    void reset();

private:
    std::shared_ptr<PreferenceStore> store_;
};

extern const NotifierProvider<DesktopChatListWidth> desktopChatListWidthProvider;
extern const NotifierProvider<DesktopInputBarHeight> desktopInputBarHeightProvider;

// The contact shown in the contact detail pane.
extern const StateProvider<std::optional<QString>> selectedContactProvider;
extern const StateProvider<QSet<QString>> selectedContactsProvider;
// The contacts list's Shift-range anchor and the row the keyboard is on.
extern const StateProvider<std::optional<QString>> selectedContactAnchorProvider;
extern const StateProvider<std::optional<QString>> focusedContactRowProvider;
// The agent shown in the agents detail pane.
extern const StateProvider<std::optional<QString>> selectedAgentIdProvider;
// The search field of the desktop conversation list while it is on screen.
extern const StateProvider<QPointer<QObject>> chatSearchFocusProvider;

// From 720 logical pixels on, the window shows list and detail side by side.
bool isWideLayout(double windowWidth);
