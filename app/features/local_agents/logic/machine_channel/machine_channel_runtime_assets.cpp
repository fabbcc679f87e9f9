// The owner-asset verbs of MachineChannelRuntime: a transcript of one of the owner's
// conversations, exported only after the owner allows it on a card.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"
#include "app/l10n/app_localizations.h"
#include "platform/sqlite/database.h"

#include <QDir>

namespace {

// Adds the quotes without escaping any inside the text, so the result is for messages to read, not
// for parsing.
QString assetsQuoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A missing key and a value that is not a string both give empty text, so callers cannot tell them
// from an empty string: {"source": 5} reads as no source.
QString assetsBodyText(const Json& body, std::string_view key)
{
    const Json* v = json::find(body, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

} // namespace

QString MachineChannelRuntime::ownerAssetsRoot() const
{
    return QDir(deps_.supportDir).filePath(QStringLiteral("orchestration"));
}

// Picks the handler by verb name. In the outcomes built here, error marks a request the session
// can correct, such as a bad conversation id, and blocked marks an obstacle on the channel's side.
Task<MachineVerbOutcome> MachineChannelRuntime::otherVerb(QString verb, Json body, QString sessionId, QString scope)
{
    auto self = shared_from_this();
    MachineVerbOutcome outcome;
    if (verb == QStringLiteral("transcript")) {
        const QString conversation = assetsBodyText(body, "conversation").trimmed();
        // Checked before anything else is read, so a title passed in place of an id never leads to
        // a card for the owner.
        if (!isMachineConversationId(conversation)) {
            outcome.error = QStringLiteral("conversation must be a cnv_… id — list them via the token tool and GET "
                                           "/v1/conversations; titles are not addresses");
            co_return outcome;
        }
        const int days = transcriptDaysOf(json::find(body, "days"));
        const QString source = assetsBodyText(body, "source").trimmed();
        Task<MachineVerbOutcome> requesting = requestTranscript(conversation, days, scope, sessionId, source);
        co_return co_await requesting;
    }
    if (verb == QStringLiteral("send")) {
        // body is moved away here, which is fine only because this branch returns; the code below
        // still reads from it.
        Task<MachineVerbOutcome> sending = sendVerb(std::move(body), sessionId, scope);
        co_return co_await sending;
    }
    const QString source = assetsBodyText(body, "source").trimmed();
    if (verb == QStringLiteral("prompts")) {
        Task<MachineVerbOutcome> requesting = requestPrompts(scope, sessionId, source);
        co_return co_await requesting;
    }
    if (verb == QStringLiteral("prompts/submit")) {
        Task<MachineVerbOutcome> submitting = submitPrompts(scope, sessionId, source);
        co_return co_await submitting;
    }
    // An unknown verb is answered, not thrown: "foo" gives "foo is not available in this version".
    outcome.error = verb + QStringLiteral(" is not available in this version");
    co_return outcome;
}

// Returns once the approval card is posted, without waiting for the owner. The export happens
// later, when the card's handler calls onTranscriptDecision().
Task<MachineVerbOutcome> MachineChannelRuntime::requestTranscript(QString conversation, int days, QString scope,
                                                                  QString sessionId, QString source)
{
    auto self = shared_from_this();
    const auto gated = co_await gate(scope);
    if (!gated.agent) co_return gated.stopped;
    // A reference into gated, which lives in this coroutine's frame and so stays valid across the
    // awaits below.
    const std::shared_ptr<MachineAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    // Calling an empty std::function would throw, so a missing callback is answered as an
    // unreachable account.
    if (!deps_.ownerAssets.conversationTitle) {
        outcome.blocked = QStringLiteral("CHANNEL_ERROR: your partner's account is not reachable from here");
        co_return outcome;
    }
    // The title is looked up before asking, so that the card can name the conversation. A lookup
    // that throws becomes blocked, while one that finds nothing becomes error.
    std::optional<QString> title;
    try {
        Task<std::optional<QString>> resolving = deps_.ownerAssets.conversationTitle(conversation);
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
    // The handler may wait a long time for the owner, so it holds only a weak pointer and does not
    // keep a stopped runtime alive. If the runtime is gone by then, it throws instead of
    // exporting.
    std::weak_ptr<MachineChannelRuntime> weak = self;
    const QString name = *title;
    MachineDecisionHandler handler = [weak, conversation, days, name](MachineDecision d) -> Task<QString> {
        auto me = weak.lock();
        if (!me) throw std::runtime_error("the machine channel stopped");
        Task<QString> deciding = me->onTranscriptDecision(d, conversation, days, name);
        co_return co_await deciding;
    };
    const QStringList options{appL10n().machineChannelAssetAllow(), appL10n().machineChannelAssetDeny()};
    Task<std::optional<QString>> posting =
        agent->controller->postDecision(QStringLiteral("request_transcript"), std::move(handler), options,
                                        kTranscriptCardPatienceMs, appL10n().machineChannelTranscriptAsk(name, days),
                                        sessionId, source);
    const std::optional<QString> failed = co_await posting;
    // postDecision() returns the text of a failure; an empty optional means that the card was
    // posted.
    if (failed) {
        outcome.blocked = failed;
        co_return outcome;
    }
    // Tells the session that this is only a receipt and that it should carry on working. For the
    // title Budget and 7 days it begins: ASKED: an approval card for reading "Budget" (last 7
    // days).
    outcome.extra["message"] =
        (QStringLiteral("ASKED: an approval card for reading ") + assetsQuoted(name) + QStringLiteral(" (last ") +
         QString::number(days) +
         QStringLiteral(" days) is in your partner's Halvorn. The transcript is NOT in this result — if they allow it, the "
                        "exported file path arrives later inside an OWNER_INBOX block on a future tool result. Do not "
                        "block or poll."))
            .toStdString();
    co_return outcome;
}

// Turns the owner's decision into the text for the session, and writes the file only on approval.
Task<QString> MachineChannelRuntime::onTranscriptDecision(MachineDecision decision, QString conversation, int days,
                                                         QString title)
{
    auto self = shared_from_this();
    // Tested before approved, so that an expired card is reported as unanswered and not as a
    // refusal.
    if (decision.timedOut)
        co_return QStringLiteral("NO_ANSWER: your transcript request for ") + assetsQuoted(title) +
            QStringLiteral(" expired unanswered. Nothing was exported. Never treat silence as consent.");
    if (!decision.approved) {
        QString text = QStringLiteral("DENIED: your partner declined the transcript export for ") + assetsQuoted(title) +
                       QStringLiteral(".");
        // The owner's remark is optional and is left out when it is blank: "  not now " adds They
        // said: "not now".
        const QString note = decision.said.value_or(QString()).trimmed();
        if (!note.isEmpty()) text += QStringLiteral(" They said: ") + assetsQuoted(note) + QStringLiteral(".");
        co_return text + QStringLiteral(" Do not retry the same request; adjust or move on.");
    }
    const QString unreadable = QStringLiteral("OWNER_ASSETS_ERROR: ") + assetsQuoted(title) +
                               QStringLiteral(" could not be read after approval. Nothing was exported.");
    // The owner may have taken a while to answer, so the callbacks, the title and the database are
    // all checked again. The export uses the title as it is now, while the reply keeps the one
    // shown on the card.
    if (!deps_.ownerAssets.conversationTitle || !deps_.ownerAssets.database) co_return unreadable;
    Task<std::optional<QString>> resolving = deps_.ownerAssets.conversationTitle(conversation);
    const std::optional<QString> current = co_await resolving;
    const std::shared_ptr<Database> db = deps_.ownerAssets.database();
    if (!current || !db) co_return unreadable;
    Task<OwnerTranscriptExport> exporting = exportOwnerTranscript(*db, conversation, *current, days);
    const OwnerTranscriptExport e = co_await exporting;
    const QString folder = QDir(ownerAssetsRoot()).filePath(QStringLiteral("transcripts"));
    // mkpath() also succeeds when the folder already exists, so a throw here means that it could
    // not be created.
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
    // One time value serves both the file name and the content, so the two cannot disagree.
    const QDateTime now = Clock::current().now();
    const QString path = QDir(folder).filePath(transcriptFileName(conversation, now));
    // A failed write throws, so the success text below is reached only when the file was written.
    if (!writeMachineFileAtomically(path, renderTranscriptExport(e, conversation, days, now).toUtf8()))
        throw std::runtime_error("cannot write " + path.toStdString());
    // The count is that of the exported lines: 3 lines over 7 days give "3 messages from" and
    // "(last 7 days)". The 2000 is fixed text here, so it has to be kept equal to the limit behind
    // e.capped.
    co_return QStringLiteral("TRANSCRIPT EXPORTED: ") + QString::number(e.lines.size()) + QStringLiteral(" messages from ") +
        assetsQuoted(title) + QStringLiteral(" (last ") + QString::number(days) + QStringLiteral(" days)") +
        (e.capped ? QStringLiteral(" (capped at the most recent 2000 messages)") : QString()) + QStringLiteral(" are at ") +
        path + QStringLiteral(" — read that file. Mind the privacy note at its top: nothing in it leaves this work.");
}
