#pragma once
// The composite avatar file of a group without its own picture, per theme brightness and
// style: the members' pictures, or monograms in their avatar tones (minimal).
//
//   AsyncValue<std::optional<QString>> file =
//       scope.read(groupAvatarFileProvider({Brightness::dark, groupId, /*minimal=*/false}));

#include "app/core/theme/brightness.h"
#include "app/features/chat/logic/conversation_details.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <compare>
#include <optional>

struct GroupAvatarFileKey {
    Brightness brightness = Brightness::light;
    QString groupId;
    bool minimal = false;

    bool operator==(const GroupAvatarFileKey&) const = default;
    std::strong_ordering operator<=>(const GroupAvatarFileKey& other) const;
};

// The members a composite shows: by role, all of up to four, else the first three and the
// overflow mark.
struct DrawnGroupMembers {
    QList<ConversationParticipant> members;
    bool overflow = false;
};
DrawnGroupMembers drawnGroupMembers(const QList<ConversationParticipant>& participants);

// Null for a group without members (or, minimal, without known details and no earlier file).
extern const FutureProviderFamily<std::optional<QString>, GroupAvatarFileKey> groupAvatarFileProvider;
