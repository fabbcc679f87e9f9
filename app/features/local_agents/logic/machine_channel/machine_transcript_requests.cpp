/*
 * Lets a session ask for one of the owner's conversations and writes the export once the owner
 * approves. request() passes the gate, resolves the title, posts a card and returns at once with
 * an ASKED message. When the card is decided or expires, the handler stored with it calls
 * onDecision(), which resolves the conversation again, exports it to a file and returns the text
 * for the session. The two halves share only the captured arguments and this object, whose
 * lifeline the handler must lock first.
 */
#include "app/features/local_agents/logic/machine_channel/machine_transcript_requests.h"
#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"
#include "app/l10n/app_localizations.h"
#include "platform/sqlite/database.h"

#include <QDir>

namespace {

QString assetsQuoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

MachineTranscriptRequests::MachineTranscriptRequests(const MachineOwnerAssetsBridge& ownerAssets, QString ownerAssetsRoot,
                                                     MachineGate gate, MachineLifeline lifeline)
    : ownerAssets_(ownerAssets), root_(std::move(ownerAssetsRoot)), gate_(std::move(gate)), lifeline_(std::move(lifeline))
{
}

// An id the account cannot see goes into error, while a closed gate, an unreachable account or a
// failed card goes into blocked. Success means only that the card was posted.
Task<MachineVerbOutcome> MachineTranscriptRequests::request(QString conversation, int days, QString scope, QString sessionId,
                                                            QString source)
{
    const std::shared_ptr<void> keep = lifeline_();
    const MachineVerbGate gated = co_await gate_(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    // The bridge's functions may be unset, and calling an empty std::function throws.
    if (!ownerAssets_.conversationTitle) {
        outcome.blocked = QStringLiteral("CHANNEL_ERROR: your partner's account is not reachable from here");
        co_return outcome;
    }
    std::optional<QString> title;
    try {
        Task<std::optional<QString>> resolving = ownerAssets_.conversationTitle(conversation);
        title = co_await resolving;
    } catch (const std::exception& e) {
        outcome.blocked = QStringLiteral("CHANNEL_ERROR: could not resolve ") + assetsQuoted(conversation) +
                          QStringLiteral(": ") + QString::fromUtf8(e.what());
        co_return outcome;
    }
    if (!title) {
        outcome.error = QStringLiteral("unknown conversation ") + assetsQuoted(conversation) +
                        QStringLiteral(" — pass a cnv_… id this account can see (list them via the token tool and GET "
                                       "/v1/conversations); titles are not addresses");
        co_return outcome;
    }
    // The handler may wait as long as the card, up to 7,200,000 ms or two hours. A strong
    // reference in it would hold the lifeline all that time.
    const std::weak_ptr<void> weak = keep;
    const QString name = *title;
    MachineDecisionHandler handler = [this, weak, conversation, days, name](MachineDecision d) -> Task<QString> {
        // Locked before this is touched, and held until onDecision() has finished.
        const std::shared_ptr<void> alive = weak.lock();
        if (!alive) throw std::runtime_error("the machine channel stopped");
        Task<QString> deciding = onDecision(d, conversation, days, name);
        co_return co_await deciding;
    };
    const QStringList options{appL10n().machineChannelAssetAllow(), appL10n().machineChannelAssetDeny()};
    Task<std::optional<QString>> posting =
        agent->controller->postDecision(QStringLiteral("request_transcript"), std::move(handler), options,
                                        kCardPatienceMs, appL10n().machineChannelTranscriptAsk(name, days),
                                        sessionId, source);
    // A value here is the reason the card could not be posted; nullopt means it is up.
    const std::optional<QString> failed = co_await posting;
    if (failed) {
        outcome.blocked = failed;
        co_return outcome;
    }
    outcome.extra["message"] =
        (QStringLiteral("ASKED: an approval card for reading ") + assetsQuoted(name) + QStringLiteral(" (last ") +
         QString::number(days) +
         QStringLiteral(" days) is in your partner's Halvorn. The transcript is NOT in this result — if they allow it, the "
                        "exported file path arrives later inside an OWNER_INBOX block on a future tool result. Do not "
                        "block or poll."))
            .toStdString();
    co_return outcome;
}

// The returned text is the answer to the session. Only an approved decision gets past the first
// two checks to the database and the disk.
Task<QString> MachineTranscriptRequests::onDecision(MachineDecision decision, QString conversation, int days, QString title)
{
    const std::shared_ptr<void> keep = lifeline_();
    // Tested before approved, so an expired card reads as NO_ANSWER and not as a refusal by the
    // owner.
    if (decision.timedOut)
        co_return QStringLiteral("NO_ANSWER: your transcript request for ") + assetsQuoted(title) +
            QStringLiteral(" expired unanswered. Nothing was exported. Never treat silence as consent.");
    if (!decision.approved) {
        QString text = QStringLiteral("DENIED: your partner declined the transcript export for ") + assetsQuoted(title) +
                       QStringLiteral(".");
        const QString note = decision.said.value_or(QString()).trimmed();
        if (!note.isEmpty()) text += QStringLiteral(" They said: ") + assetsQuoted(note) + QStringLiteral(".");
        co_return text + QStringLiteral(" Do not retry the same request; adjust or move on.");
    }
    const QString unreadable = QStringLiteral("OWNER_ASSETS_ERROR: ") + assetsQuoted(title) +
                               QStringLiteral(" could not be read after approval. Nothing was exported.");
    // Checked again because the account may have become unreachable while the card was open.
    if (!ownerAssets_.conversationTitle || !ownerAssets_.database) co_return unreadable;
    // The title is resolved afresh too: the conversation may be gone by now, and the file header
    // shows the current title while the reply keeps the one the owner saw on the card.
    Task<std::optional<QString>> resolving = ownerAssets_.conversationTitle(conversation);
    const std::optional<QString> current = co_await resolving;
    // exportOwnerTranscript() takes the database by reference, so this shared pointer must stay in
    // scope until the export is done.
    const std::shared_ptr<Database> db = ownerAssets_.database();
    if (!current || !db) co_return unreadable;
    Task<OwnerTranscriptExport> exporting = exportOwnerTranscript(*db, conversation, *current, days);
    const OwnerTranscriptExport e = co_await exporting;
    const QString folder = QDir(root_).filePath(QStringLiteral("transcripts"));
    // mkpath also succeeds when the folder already exists, so only a real failure throws.
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
    // Taken once, so the time in the file name and the time in the header agree.
    const QDateTime now = Clock::current().now();
    const QString path = QDir(folder).filePath(transcriptFileName(conversation, now));
    // A failed write throws, so the EXPORTED text below is returned only after the write reported
    // success.
    if (!writeMachineFileAtomically(path, renderTranscriptExport(e, conversation, days, now).toUtf8()))
        throw std::runtime_error("cannot write " + path.toStdString());
    // The line count is the message count, since the export makes one line per message.
    co_return QStringLiteral("TRANSCRIPT EXPORTED: ") + QString::number(e.lines.size()) + QStringLiteral(" messages from ") +
        assetsQuoted(title) + QStringLiteral(" (last ") + QString::number(days) + QStringLiteral(" days)") +
        (e.capped ? QStringLiteral(" (capped at the most recent 2000 messages)") : QString()) + QStringLiteral(" are at ") +
        path + QStringLiteral(" — read that file. Mind the privacy note at its top: nothing in it leaves this work.");
}
