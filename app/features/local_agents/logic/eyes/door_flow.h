#pragma once
// One turn's sign-in doors: the owner gets an "Open"/"No" card for a site behind a sign-in;
// when he opens it and signs in, the site is remembered and the agent is woken to read the
// page again. One card per site at a time; never in a group turn or without an owner chat.

#include "app/features/local_agents/logic/eyes/door_keeper.h"
#include "platform/async/task.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>

// Held in a shared_ptr: a running request keeps its flow alive.
class DoorFlow : public PageDoorFlow, public std::enable_shared_from_this<DoorFlow> {
public:
    struct Hooks {
        // True only when the owner chose to open the door.
        std::function<Task<bool>(QString siteKey)> askOwner;
        // True when the sign-in window reports completion.
        std::function<Task<bool>(QUrl uri, QString siteKey)> openDoor;
        std::function<Task<void>(QString siteKey)> remember;
        std::function<Task<void>(QString task)> runTask;
        std::function<void(std::exception_ptr)> onError;
    };

    DoorFlow(bool groupTurn, bool ownerChatKnown, Hooks hooks);

    bool isGroupTurn() const override { return groupTurn_; }
    bool ownerChatKnown() const override { return ownerChatKnown_; }
    void requestDoor(const QUrl& uri) override;
    bool inFlight(const QString& siteKey) const { return inFlight_.contains(siteKey); }

private:
    Task<void> run(QUrl uri, QString siteKey);

    bool groupTurn_;
    bool ownerChatKnown_;
    Hooks hooks_;
    QSet<QString> inFlight_;
};

// The wake task once the owner signed in.
QString doorOpenedTask(const QUrl& uri);
