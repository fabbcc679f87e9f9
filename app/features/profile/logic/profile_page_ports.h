#pragma once
// What the profile page and the avatar card take from features beside them (the moments' hide
// switch, the conversation's mute switch, the add-contact page, the image viewer, the forward
// flow), bound by the application. Unbound, the rows are not shown and the
// actions do nothing.

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/ports.h"
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct ProfilePagePorts {
    // "Hide their moments" and its switch for an author.
    std::function<QWidget*(QString authorId, QWidget* parent)> momentHideRow;
    // The conversation's mute switch row.
    std::function<QWidget*(QString chatId, QWidget* parent)> muteRow;
    // The add-contact page for a user, to be shown as a sub-page.
    std::function<QWidget*(QString userId)> addContactPage;
    // A picture at a resolved address in the image viewer, under a file name.
    std::function<void(QPointer<QWidget> context, QString url, QString fileName)> openImage;
    // Lets the user pick conversations and sends them the text.
    std::function<Task<void>(QPointer<QWidget> context, QString text)> forwardText;
};

inline const Provider<ProfilePagePorts> profilePagePortsProvider{"profilePagePorts", [](Ref&) { return ProfilePagePorts{}; }};
inline const PortDeclaration profilePagePortsDeclared =
    declarePort(profilePagePortsProvider, PORT_MEMBER(ProfilePagePorts, momentHideRow), PORT_MEMBER(ProfilePagePorts, muteRow),
                PORT_MEMBER(ProfilePagePorts, addContactPage), PORT_MEMBER(ProfilePagePorts, openImage), PORT_MEMBER(ProfilePagePorts, forwardText));
