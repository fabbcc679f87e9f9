#pragma once
// The encryption badge of a direct conversation, re-evaluated every 15 s because the peer may
// publish keys at any time, and the avatar URL of a group.
//
//   AsyncValue<ChatEncryptionStatus> s = scope.read(chatEncryptionStatusProvider({chatId, "direct", peerId, false}));
//   QString url = scope.read(groupAvatarUrlProvider(groupId));

#include "app/core/crypto/registry/bundle_fetcher.h"
#include "app/core/e2ee_policy/chat_encryption_status.h"
#include "platform/state/state.h"

#include <QString>

#include <compare>
#include <memory>

struct ChatEncryptionKey {
    QString chatId;
    QString chatType = QStringLiteral("direct");
    QString peerUserId;
    bool peerIsAgent = false;

    bool operator==(const ChatEncryptionKey&) const = default;
    std::strong_ordering operator<=>(const ChatEncryptionKey& other) const;
};

// Milliseconds between two evaluations of an encryption status; 0 turns the re-evaluation off.
extern const Provider<int64_t> bannerRefreshIntervalProvider;
// Over the request client of the app's REST client.
extern const Provider<std::shared_ptr<BundleFetcher>> bundleFetcherProvider;
extern const FutureProviderFamily<ChatEncryptionStatus, ChatEncryptionKey> chatEncryptionStatusProvider;

// The listed row's avatar URL (also when empty), else the group's cached details, else empty.
extern const ProviderFamily<QString, QString> groupAvatarUrlProvider;
