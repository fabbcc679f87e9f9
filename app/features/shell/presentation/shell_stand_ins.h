#pragma once
// The kit members the shell draws with that are not in the kit yet: the desktop column header,
// the plus actions menu, the desktop context menu, the shared avatar and the agent badge.
// Kept together so that each swap to the kit's own member happens in this one place.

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

// The "+" button of a column header.
QWidget* makeShellPlusActions(QWidget* parent);

// A round monogram (or picture) avatar, with an optional ring.
class ShellAvatar : public QWidget {
    Q_OBJECT
public:
    ShellAvatar(int size, QString displayName, QString toneKey, bool ring, QWidget* parent = nullptr);
    QString monogram() const { return monogram_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QString monogram_;
    QString toneKey_;
    bool ring_;
};

// The small "Agent" tag after an agent's name.
QWidget* makeShellAgentBadge(const QString& text, QWidget* parent);

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
// The add-contact flow until the profile page exists: a window naming the user as the service
// knows them. Deletes itself when closed.
QWidget* showAddContactStandIn(QWidget* parent, ProviderContainer& scope, const QString& userId);
