#pragma once
// What the page reader needs of the turn's sign-in door flow: whether a door may be offered
// (never in a group turn, and only when the owner's chat is known), starting one, and the
// sentences the agent is told.

#include <QString>
#include <QUrl>

class PageDoorFlow {
public:
    virtual ~PageDoorFlow() = default;
    virtual bool isGroupTurn() const = 0;
    virtual bool ownerChatKnown() const = 0;
    // Starts the owner's card in the background; never delays the tool's answer.
    virtual void requestDoor(const QUrl& uri) = 0;
};

QString loginWallSentence(const QUrl& uri, bool doorOffered);
QString renderedShellSentence(const QUrl& uri, bool doorOffered);
