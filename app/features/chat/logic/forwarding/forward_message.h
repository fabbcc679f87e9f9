#pragma once
// Forwarding: one message, a batch in the shape the selection bar announced, a plain text, and
// single files from disk or from the service. The flows ask their host (the screen that
// started them) for targets, confirmations and notices, pull attachments at most 10 at a time
// and once for all targets, and send to each target in turn; one failing target never stops
// the others.
//
//   ForwardHost host = screenHost(this);
//   co_await forwardMessages(scope, host, selected, {.sessionName = name, .peerId = peer});

#include "app/core/models/message.h"
#include "app/features/chat/logic/forwarding/forward_shapes.h"
#include "app/features/chat/logic/forwarding/forward_targets.h"
#include "app/features/chat/logic/outbound/caption_content.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ProviderContainer;

enum class ForwardNoticeKind { info, success, warning, error };

struct ForwardConfirmResult {
    CaptionContent caption;
    QStringList files; // still listed when the user sent
};

// What a flow needs from the screen that started it.
struct ForwardHost {
    std::function<bool()> mounted;
    std::function<Task<std::optional<QList<ForwardTarget>>>()> pickTargets;
    std::function<Task<std::optional<ForwardConfirmResult>>(QStringList files, QString seedCaption,
                                                            std::optional<QString> mentionSession)>
        confirm;
    std::function<void(ForwardNoticeKind kind, QString text)> notify;
    // The blocking loader: shown with a text, updated, closed with an empty optional.
    std::function<void(std::optional<QString> text)> loader;
    // Downloads a media URL (already resolved); throws on failure.
    std::function<Task<QByteArray>(QString url)> fetch;
    QString tempDir; // empty: the system's
};

struct ForwardBatchOptions {
    bool isGroup = false;
    bool isSelfChat = false;
    std::function<void()> onDispatched;
    QString peerId;
    QString sessionName;
};

struct ForwardCounts {
    int successes = 0;
    int failures = 0;
};

// One downloaded attachment, shared by every target.
struct PulledAttachment {
    MediaFragment fragment;
    QString name; // deduplicated
    QString path;
    QByteArray bytes;
};

inline constexpr int64_t kForwardPackSourceLimit = 1073741824; // 1 GiB of declared sizes
inline constexpr int kForwardPullWorkers = 10;

// The result notice: "Forwarded", the partial count, or "Couldn't forward".
void showForwardResult(const ForwardHost& host, ForwardCounts counts);

Task<bool> forwardMessage(ProviderContainer& scope, ForwardHost host, Message message);
Task<bool> forwardMessages(ProviderContainer& scope, ForwardHost host, QList<Message> messages,
                           ForwardBatchOptions options = {});
Task<bool> forwardText(ProviderContainer& scope, ForwardHost host, QString text);
Task<void> forwardLocalFile(ProviderContainer& scope, ForwardHost host, QString path,
                            std::optional<QString> displayName = std::nullopt, bool withCaption = false);
// Uses a local copy when one exists inside the program's own folders; else downloads the file first.
Task<void> forwardRemoteFile(ProviderContainer& scope, ForwardHost host, QString fileName,
                             std::optional<QString> localPath, QString url);

// Downloads the fragments under their names, at most 10 at a time, results in input order; one
// failure fails the whole pull. progress gets (done, total) after each download.
Task<QList<PulledAttachment>> pullForwardAttachments(ForwardHost host, std::vector<MediaFragment> fragments,
                                                     QStringList names, std::function<void(int, int)> progress);
// The sum of the declared sizes (a missing size counts 0).
int64_t declaredForwardSize(const std::vector<MediaFragment>& fragments);

// The default download: one HTTP client kept for all forward pulls (15 s connect, 120 s receive).
Task<QByteArray> fetchForwardBytes(QString url);
