#pragma once
// What a local agent says back: texts, fragment messages, reactions, advisories, the typing
// signal (paused while the owner is asked) and the transcript entries of what it sent.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class TranscriptStore;
class WsV2Client;
struct LocalAgentBinding;

class AgentOutbound {
public:
    static constexpr int64_t kTypingIntervalMs = 4'000;

    struct Ports {
        // The realtime client, or none while disconnected.
        std::function<WsV2Client*()> client;
        std::function<TranscriptStore&()> transcripts;
        std::function<const LocalAgentBinding&()> binding;
    };

    explicit AgentOutbound(Ports ports);

    void sendText(const QString& chatId, const QString& text);
    // One message of these fragments; false when there is no realtime client.
    bool sendFragments(const QString& chatId, Json fragments, Json mentions = Json::array());
    // False when there is no realtime client.
    bool react(const QString& chatId, const QString& emoji, const QString& messageId);
    void sendAdvisory(const QString& chatId, const std::optional<HostAdvisory>& advisory);
    Task<void> recordMedia(QString chatId, QByteArray bytes, QString caption, QString name);
    void recordOutbound(const QString& chatId, const QString& text);
    void startTyping(const QString& chatId, const QString& peerId, bool inGroup = false);
    void stopTyping(const QString& chatId, const QString& peerId);
    void setWaitingForOwner(bool waiting);
    void cancelTypingTimer() { typingTimer_.cancel(); }

private:
    void sendTyping(const QString& chatId, const QString& peerId, bool typing, bool inGroup = false);
    // "out-" + microseconds, strictly increasing within the connection.
    QString nextOutboundEntryId();

    Ports ports_;
    TimerHandle typingTimer_;
    std::optional<std::pair<QString, QString>> typingTarget_;
    bool typingInGroup_ = false;
    int64_t lastOutboundMicros_ = 0;
};
