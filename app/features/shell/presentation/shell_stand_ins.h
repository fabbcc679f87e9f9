#pragma once
// Where the shell meets the kit: the members not in the kit yet (the desktop column header, the
// plus actions menu, the desktop context menu) and the shell's use of the shared avatar and the
// agent badge. Kept together so that each swap to the kit's own member happens in this one place.

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

// Title on the left, trailing actions on the right, 52 pixels high.
class ShellColumnHeader : public QWidget {
    Q_OBJECT
public:
    ShellColumnHeader(const QString& title, QWidget* actions, QWidget* parent = nullptr);
    QString title() const;

private:
    QLabel* title_;
};

struct ShellMenuEntry {
    QString label;
    QString hint; // trailing shortcut text, may be empty
    std::function<void()> onTap;
};

// Opens a menu at `globalPos`; `growUp` puts its bottom edge there. Returns the menu, which
// deletes itself when closed.
QWidget* showShellContextMenu(QWidget* anchor, const std::vector<ShellMenuEntry>& entries, QPoint globalPos,
                              bool growUp);

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

struct ShellAvatarSpec {
    int size = 36;
    QString displayName;
    QString toneKey;
    QString avatarUrl;
    bool agent = false;
    bool ring = false;
    bool minimalAllowed = true;
};

// The shared avatar without a presence dot; "?" stands for an empty name.
class ShellAvatar : public QWidget {
    Q_OBJECT
public:
    ShellAvatar(ProviderContainer& scope, const ShellAvatarSpec& spec, QWidget* parent = nullptr);
    // The name the avatar's monogram is drawn from.
    QString monogram() const { return name_; }

private:
    QString name_;
};

// The small "Agent" tag after an agent's name.
QWidget* makeShellAgentBadge(const QString& text, QWidget* parent);

// The add-contact flow until the profile page exists: a window naming the user as the service
// knows them. Deletes itself when closed.
QWidget* showAddContactStandIn(QWidget* parent, ProviderContainer& scope, const QString& userId);
