// What a card writes comes from the service's own list, never from the editable manifest.
#include "app/features/local_agents/logic/machine_channel/machine_prompt_requests.h"
#include "app/features/local_agents/logic/machine_channel/machine_prompt_mirrors.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr Logger kMachinePromptsLog("machine_channel.prompts");

QString promptsQuoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// None means the file is absent or cannot be opened; an existing empty file gives an empty string.
// Callers rely on that difference: a missing mirror is no edit, an emptied one is.
std::optional<QString> readPromptFile(const QString& path)
{
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

QString manifestPathOf(const QString& root)
{
    return QDir(root).filePath(QStringLiteral("mirror-manifest.json"));
}

// The baseline is trimmed at the end because parseMirrorBody trims there too. Without this, a
// service body of "Be kind\n" would never equal the "Be kind" read back from disk, and an
// untouched file would look edited.
OwnerMirrorEntry mirrorEntryOf(const OwnerPromptAsset& asset, const QString& baseline)
{
    return OwnerMirrorEntry{asset.kind, asset.id, asset.title, asset.readOnly, trimTrailingWhitespace(baseline)};
}

// The service's assets by their mirror path; ids unfit for a file name have none.
std::map<QString, OwnerPromptAsset> promptAssetsByPath(const QList<OwnerPromptAsset>& assets)
{
    std::map<QString, OwnerPromptAsset> out;
    // Keyed by the same path rule that materialize uses, so a manifest key can be looked up here
    // directly. Should two assets yield the same path, the later one stays.
    for (const OwnerPromptAsset& a : assets) {
        const std::optional<QString> path = promptMirrorPath(a.kind, a.id);
        if (path) out[*path] = a;
    }
    return out;
}

// Throws instead of returning a flag, so a failed write ends the caller's sequence at this point.
void writeManifestFile(const QString& root, const OwnerMirrorManifest& manifest)
{
    if (!writeMachineFileAtomically(manifestPathOf(root), manifest.encode().toUtf8()))
        throw std::runtime_error("cannot write the mirror manifest");
}

} // namespace

MachinePromptRequests::MachinePromptRequests(const MachineOwnerAssetsBridge& ownerAssets, QString ownerAssetsRoot,
                                             MachineGate gate, MachineLifeline lifeline, std::function<void()> persist)
    : ownerAssets_(ownerAssets),
      root_(std::move(ownerAssetsRoot)),
      gate_(std::move(gate)),
      lifeline_(std::move(lifeline)),
      persist_(std::move(persist))
{
}

// QDir::filePath returns an absolute argument unchanged and does not resolve "..", so this does
// not confine the path to the root. Callers pass paths built by promptMirrorPath or checked with
// isPromptMirrorPath.
QString MachinePromptRequests::ownerFile(const QString& relativePath) const
{
    return QDir(root_).filePath(relativePath);
}

// Asks the owner for leave to manage prompts, or mirrors straight away if leave was given before.
// In the asking case it returns as soon as the card is posted; the answer arrives later through
// the handler, whose returned text is the reply to the session.
Task<MachineVerbOutcome> MachinePromptRequests::request(QString scope, QString sessionId, QString source)
{
    // Held until the coroutine ends, because members are used after the co_awaits. The card
    // handlers take only a weak reference and must lock it before touching members.
    const std::shared_ptr<void> keep = lifeline_();
    const MachineVerbGate gated = co_await gate_(scope);
    // Without an agent the gate has already prepared the outcome to report, and it is passed on as
    // it is.
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    // A second request after a grant needs no new card and refreshes the mirror. A failure here
    // becomes a blocked outcome rather than an exception.
    if (granted_) {
        try {
            Task<QString> mirroring = materialize();
            const QString message = co_await mirroring;
            outcome.extra["message"] = message.toStdString();
        } catch (const std::exception& e) {
            outcome.blocked = QStringLiteral("CHANNEL_ERROR: mirroring prompts failed: ") + QString::fromUtf8(e.what());
        }
        co_return outcome;
    }
    // The handler may wait as long as the card does. A strong reference inside it would keep the
    // lifeline held for all that time.
    const std::weak_ptr<void> weak = keep;
    MachineDecisionHandler handler = [this, weak](MachineDecision d) -> Task<QString> {
        // The timeout is tested before the approval, so an expired card is reported as unanswered
        // and not as declined.
        if (d.timedOut) co_return QStringLiteral("NO_ANSWER: your prompt-management request expired unanswered. Nothing was mirrored.");
        if (!d.approved) {
            QString text = QStringLiteral("DENIED: your partner declined prompt management.");
            const QString note = d.said.value_or(QString()).trimmed();
            if (!note.isEmpty()) text += QStringLiteral(" They said: ") + promptsQuoted(note) + QStringLiteral(".");
            co_return text + QStringLiteral(" Do not retry the same request.");
        }
        // The replies above use no members and need no lock. From here on they are used, so the
        // strong reference is taken now and kept across the co_await below.
        const std::shared_ptr<void> alive = weak.lock();
        if (!alive) throw std::runtime_error("the machine channel stopped");
        // The grant is set and persisted before mirroring starts. If mirroring then throws, the
        // grant stands, and the next request goes directly to materialize without asking again.
        granted_ = true;
        if (persist_) persist_();
        Task<QString> mirroring = materialize();
        const QString mirrored = co_await mirroring;
        co_return QStringLiteral("GRANTED — ") + mirrored;
    };
    const QStringList options{appL10n().machineChannelAssetAllow(), appL10n().machineChannelAssetDeny()};
    Task<std::optional<QString>> posting =
        agent->controller->postDecision(QStringLiteral("request_prompts"), std::move(handler), options,
                                        kCardPatienceMs, appL10n().machineChannelPromptsAsk(), sessionId, source);
    // A value here is the reason the card could not be posted. It says nothing about the owner's
    // decision.
    const std::optional<QString> failed = co_await posting;
    if (failed) {
        outcome.blocked = failed;
        co_return outcome;
    }
    outcome.extra["message"] = "ASKED: an approval card for managing your partner's prompts is in their Halvorn. If they "
                               "allow it, the mirror directory path arrives later inside an OWNER_INBOX block on a future "
                               "tool result. Do not block or poll.";
    co_return outcome;
}

// Writes the service's current prompts into the mirror folder and returns the text that reports
// it. Files with unsubmitted edits are left alone. Failures are thrown: request turns them into a
// blocked outcome when already granted, while in the card handler they leave the handler.
Task<QString> MachinePromptRequests::materialize()
{
    const std::shared_ptr<void> keep = lifeline_();
    if (!ownerAssets_.listPromptAssets) throw std::runtime_error("your partner's prompts are not reachable from here");
    Task<QList<OwnerPromptAsset>> listing = ownerAssets_.listPromptAssets();
    const QList<OwnerPromptAsset> assets = co_await listing;
    const QString root = root_;
    if (!QDir().mkpath(root)) throw std::runtime_error("cannot create the owner-assets folder");
    // A missing or undecodable manifest gives an empty one, so no file has a recorded baseline and
    // each one is treated as unedited below.
    const OwnerMirrorManifest old = OwnerMirrorManifest::decode(readPromptFile(manifestPathOf(root)).value_or(QString()));
    // Built afresh from the service's list, so an asset that is no longer listed drops out of the
    // manifest. Its file is not deleted, but submit walks the manifest and will not consider it.
    OwnerMirrorManifest next;
    QStringList skipped;
    int agents = 0;
    int groups = 0;
    for (const OwnerPromptAsset& asset : assets) {
        const std::optional<QString> path = promptMirrorPath(asset.kind, asset.id);
        if (!path) {
            kMachinePromptsLog.w("an asset with an id unfit for a file name was not mirrored");
            continue;
        }
        // Counts each asset that has a mirror path, including those whose edited file is skipped
        // below.
        ++(asset.kind == OwnerPromptKind::agentBehavior ? agents : groups);
        const QString file = ownerFile(*path);
        const auto previous = old.files.find(*path);
        const std::optional<QString> onDisk = readPromptFile(file);
        // Compares the file with the value last mirrored, not with the service's present text.
        // With a baseline of "Be kind", a file still reading "Be kind" is replaced even if the
        // service now says "Be polite"; a file reading "Be brief" is a draft and stays.
        const bool unedited = previous == old.files.end() || !onDisk || parseMirrorBody(*onDisk) == previous->second.baseline;
        if (!unedited) {
            // The old entry is carried over with its old baseline. Recording the new service text
            // instead would lose track of what the draft was started from.
            next.files[*path] = previous->second;
            skipped << *path;
            continue;
        }
        if (!writeMachineFileAtomically(file, renderPromptMirror(asset).toUtf8()))
            throw std::runtime_error("cannot write " + path->toStdString());
        next.files[*path] = mirrorEntryOf(asset, asset.body);
    }
    writeManifestFile(root, next);
    QString text = QStringLiteral("PROMPTS MIRRORED: ") + QString::number(agents) +
                   QStringLiteral(" agent behavior(s) and ") + QString::number(groups) +
                   QStringLiteral(" group description(s) are under ") + root +
                   QStringLiteral(" (agents/ and groups/, markdown, one file per asset — the header comment names each "
                                  "one). Edit the bodies you want to change, then call submit_prompts; nothing takes "
                                  "effect until your partner approves each change on a card. Files marked READ-ONLY "
                                  "cannot be written back.");
    if (!skipped.isEmpty())
        text += QStringLiteral(" Skipped ") + QString::number(skipped.size()) +
                QStringLiteral(" file(s) holding your unsubmitted edits: ") + skipped.join(QStringLiteral(", ")) +
                QStringLiteral(".");
    co_return text;
}

// Gives the service's assets by path, or an error text in the second member with an empty map.
// Failures are returned rather than thrown, so that submit can report them as a blocked outcome.
Task<std::pair<std::map<QString, OwnerPromptAsset>, std::optional<QString>>> MachinePromptRequests::currentAssets()
{
    const std::shared_ptr<void> keep = lifeline_();
    std::pair<std::map<QString, OwnerPromptAsset>, std::optional<QString>> out;
    if (!ownerAssets_.listPromptAssets) {
        out.second = QStringLiteral("your partner's prompts are not reachable from here");
        co_return out;
    }
    try {
        Task<QList<OwnerPromptAsset>> listing = ownerAssets_.listPromptAssets();
        const QList<OwnerPromptAsset> assets = co_await listing;
        out.first = promptAssetsByPath(assets);
    } catch (const std::exception& e) {
        out.second = QString::fromUtf8(e.what());
    }
    co_return out;
}

// Posts one approval card for each edited mirror file, up to the limit. Three texts are compared:
// the file's body, the baseline in the manifest and the service's current text. Body against
// baseline tells whether the file was edited; body against the service's text tells whether there
// is still something to apply. Nothing is written to the service here.
Task<MachineVerbOutcome> MachinePromptRequests::submit(QString scope, QString sessionId, QString source)
{
    const std::shared_ptr<void> keep = lifeline_();
    const MachineVerbGate gated = co_await gate_(scope);
    if (!gated.agent) co_return gated.stopped;
    const std::shared_ptr<MachineScopeAgent>& agent = gated.agent;
    MachineVerbOutcome outcome;
    if (!granted_) {
        outcome.error = QStringLiteral("prompt management has not been granted — call request_prompts first and wait for "
                                       "your partner's decision");
        co_return outcome;
    }
    const QString root = root_;
    const std::optional<QString> manifestText = readPromptFile(manifestPathOf(root));
    if (!manifestText) {
        outcome.error = QStringLiteral("no prompt mirror on disk — call request_prompts first");
        co_return outcome;
    }
    OwnerMirrorManifest manifest = OwnerMirrorManifest::decode(*manifestText);
    Task<std::pair<std::map<QString, OwnerPromptAsset>, std::optional<QString>>> listing = currentAssets();
    const std::pair<std::map<QString, OwnerPromptAsset>, std::optional<QString>> listed = co_await listing;
    if (listed.second) {
        outcome.blocked = QStringLiteral("CHANNEL_ERROR: could not read current prompts: ") + *listed.second;
        co_return outcome;
    }
    const std::map<QString, OwnerPromptAsset>& current = listed.first;
    QStringList carded;
    QStringList skipped;
    bool manifestChanged = false;
    const std::weak_ptr<void> weak = keep;
    for (auto it = manifest.files.begin(); it != manifest.files.end(); ++it) {
        const QString path = it->first;
        OwnerMirrorEntry& entry = it->second;
        // Only files of the two mirror folders are read; any other key of the manifest is ignored.
        if (!isPromptMirrorPath(path)) continue;
        const std::optional<QString> onDisk = readPromptFile(ownerFile(path));
        // A deleted mirror file is not a request to clear the prompt. An existing file with an
        // empty body does count as a change if the baseline was not empty.
        if (!onDisk) continue;
        const QString edited = parseMirrorBody(*onDisk);
        if (edited == entry.baseline) continue;
        // The lookup uses the path alone. The id and the read-only flag stored in the manifest
        // entry are not consulted; its title serves only in the skip messages.
        const auto found = current.find(path);
        if (found == current.end()) {
            skipped << promptsQuoted(entry.title) + QStringLiteral(" (the asset no longer exists)");
            continue;
        }
        const OwnerPromptAsset asset = found->second;
        if (asset.readOnly) {
            skipped << promptsQuoted(entry.title) + QStringLiteral(" (read-only: not your partner's group)");
            continue;
        }
        // The service already holds this text, so no card is needed. With baseline "A" and both
        // the file and the service at "B", the baseline moves to "B" and the file no longer counts
        // as edited.
        if (trimTrailingWhitespace(asset.body) == edited) {
            entry.baseline = edited;
            manifestChanged = true;
            continue;
        }
        // Only delivered cards count towards the limit. With ten changed files and all posts
        // succeeding, eight get a card and two are listed as skipped; their baselines stay, so a
        // later submit finds them again.
        if (carded.size() >= kPromptCardsPerSubmit) {
            skipped << promptsQuoted(entry.title) + QStringLiteral(" (over the ") + QString::number(kPromptCardsPerSubmit) +
                           QStringLiteral("-card limit — submit again after these are decided)");
            continue;
        }
        const QString title = asset.title;
        const QString filePath = path;
        // The handler outlives this loop, so it captures the asset, path and edited text by value.
        // What gets applied is the text read now; changes made to the file while the card waits
        // are not part of it.
        MachineDecisionHandler handler = [this, weak, asset, filePath, edited](MachineDecision d) -> Task<QString> {
            const std::shared_ptr<void> alive = weak.lock();
            if (!alive) throw std::runtime_error("the machine channel stopped");
            Task<QString> deciding = onChangeDecision(d, asset, filePath, edited);
            co_return co_await deciding;
        };
        const QStringList options{appL10n().machineChannelAssetApply(), appL10n().machineChannelAssetDeny()};
        Task<std::optional<QString>> posting = agent->controller->postDecision(
            QStringLiteral("submit_prompts"), std::move(handler), options, kCardPatienceMs,
            appL10n().machineChannelPromptApplyAsk(title), sessionId, source,
            promptChangeDiffMessage(edited, trimTrailingWhitespace(asset.body), title));
        const std::optional<QString> failed = co_await posting;
        // A failed post is noted and the loop goes on, so the remaining files still get their
        // cards.
        if (failed)
            skipped << promptsQuoted(title) + QStringLiteral(" (card not delivered: ") + *failed + QStringLiteral(")");
        else
            carded << promptsQuoted(title);
    }
    // Needed only when a baseline was moved above. Posting a card does not alter the manifest; the
    // baseline of a carded file moves once its change has been applied.
    if (manifestChanged) writeManifestFile(root, manifest);
    const QString skippedPart =
        skipped.isEmpty() ? QString() : QStringLiteral(" Skipped: ") + skipped.join(QStringLiteral("; ")) + QStringLiteral(".");
    const QString message =
        carded.isEmpty()
            ? QStringLiteral("NOTHING_TO_SUBMIT: no mirror file differs from the server value.") + skippedPart +
                  QStringLiteral(" Edit files under ") + root + QStringLiteral(" first, then call this again.")
            : QStringLiteral("SUBMITTED: ") + QString::number(carded.size()) + QStringLiteral(" change card(s) — ") +
                  carded.join(QStringLiteral(", ")) +
                  QStringLiteral(" — are in your partner's Halvorn. Each decision arrives later inside an OWNER_INBOX "
                                 "block on a future tool result; nothing is applied until they approve it.") +
                  skippedPart;
    outcome.extra["message"] = message.toStdString();
    co_return outcome;
}

// Carries out the owner's answer to one change card and returns the reply for the session. The
// service is written first and the local mirror afterwards, so the mirror does not record a change
// that the service refused.
Task<QString> MachinePromptRequests::onChangeDecision(MachineDecision decision, OwnerPromptAsset asset, QString path,
                                                      QString edited)
{
    const std::shared_ptr<void> keep = lifeline_();
    const QString title = asset.title;
    if (decision.timedOut)
        co_return QStringLiteral("NO_ANSWER: the change card for ") + promptsQuoted(title) +
            QStringLiteral(" expired unanswered. Nothing was applied; your draft is still in the mirror file — submit "
                           "again if it still matters.");
    // Neither the file nor its baseline is touched, so the draft still differs and the next submit
    // offers it again.
    if (!decision.approved) {
        QString text = QStringLiteral("DENIED: your partner declined the change to ") + promptsQuoted(title) +
                       QStringLiteral(".");
        const QString note = decision.said.value_or(QString()).trimmed();
        if (!note.isEmpty()) text += QStringLiteral(" They said: ") + promptsQuoted(note) + QStringLiteral(".");
        co_return text + QStringLiteral(" Nothing was applied; the mirror file keeps your draft — revise it or discard the edit.");
    }
    try {
        // Thrown inside the try so that an absent write function gives the same kind of reply as a
        // refused write.
        if (!ownerAssets_.writePrompt) throw std::runtime_error("your partner's prompts are not reachable from here");
        Task<void> writing = ownerAssets_.writePrompt(asset.kind, asset.id, edited);
        co_await writing;
    } catch (const std::exception& e) {
        co_return QStringLiteral("REJECTED by the platform: the approved change to ") + promptsQuoted(title) +
            QStringLiteral(" was not accepted — ") + QString::fromUtf8(e.what()) + QStringLiteral(". Nothing was applied.");
    }
    // The change is already live at this point, so a failure to refresh the mirror gets its own
    // try and must not turn the reply into a rejection.
    try {
        OwnerPromptAsset applied = asset;
        applied.body = edited;
        writeMachineFileAtomically(ownerFile(path), renderPromptMirror(applied).toUtf8());
        const QString root = root_;
        // Read again instead of kept from submit, because other cards may have been decided in the
        // meantime. Only this path's entry is replaced.
        OwnerMirrorManifest manifest = OwnerMirrorManifest::decode(readPromptFile(manifestPathOf(root)).value_or(QString()));
        // The applied text becomes the baseline, so the next submit sees this file as unedited.
        manifest.files[path] = mirrorEntryOf(asset, edited);
        writeManifestFile(root, manifest);
    } catch (const std::exception& e) {
        kMachinePromptsLog.w("the mirror was not refreshed after an applied change", e);
    }
    co_return QStringLiteral("APPLIED: your partner approved the change to ") + promptsQuoted(title) +
        QStringLiteral(" and it is live now.");
}
