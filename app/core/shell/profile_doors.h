#pragma once
// The doors to "who is this" for every screen: a user's profile page and the small card beside
// a clicked avatar, bound by the application to the profile feature. Unbound, nothing opens.
//
//   co_await scope.read(profileDoorsProvider).openProfile(this, userId, ProfileOpening::modal);
//   co_await scope.read(profileDoorsProvider).showAvatarCard(this, globalPos, userId, AvatarCardDoor::viewProfile);

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/ports.h"
#include "platform/state/state.h"
#endif

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// A sheet of its own titled "Details", or a further page titled "Details" inside the sheet the
// context is in (a new sheet outside one).
enum class ProfileOpening { modal, subPage };
// The card's main action: "Send message" (the moments feed) or "View details" (a transcript).
enum class AvatarCardDoor { sendMessage, viewProfile };

struct ProfileDoors {
    // Completes when the page has closed.
    std::function<Task<void>(QPointer<QWidget> context, QString userId, ProfileOpening opening)> openProfile;
    // Completes when the card has closed; an empty id shows nothing.
    std::function<Task<void>(QPointer<QWidget> context, QPoint globalPos, QString userId, AvatarCardDoor door)> showAvatarCard;
};

inline const Provider<ProfileDoors> profileDoorsProvider{"profileDoors", [](Ref&) { return ProfileDoors{}; }};
inline const PortDeclaration profileDoorsDeclared =
    declarePort(profileDoorsProvider, PORT_MEMBER(ProfileDoors, openProfile), PORT_MEMBER(ProfileDoors, showAvatarCard));
