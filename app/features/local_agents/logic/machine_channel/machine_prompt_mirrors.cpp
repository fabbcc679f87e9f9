#include "app/features/local_agents/logic/machine_channel/machine_prompt_mirrors.h"

#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

std::optional<OwnerPromptKind> promptKindOf(const QString& name)
{
    if (name == QStringLiteral("agentBehavior")) return OwnerPromptKind::agentBehavior;
    if (name == QStringLiteral("groupDescription")) return OwnerPromptKind::groupDescription;
    return std::nullopt;
}

QString mirrorEntryText(const Json& o, std::string_view key)
{
    const Json* v = json::find(o, key);
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QString();
}

} // namespace

QString ownerPromptKindName(OwnerPromptKind kind)
{
    return kind == OwnerPromptKind::agentBehavior ? QStringLiteral("agentBehavior") : QStringLiteral("groupDescription");
}

std::optional<QString> promptMirrorPath(OwnerPromptKind kind, const QString& id)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    if (!plain.match(id).hasMatch()) return std::nullopt;
    return (kind == OwnerPromptKind::agentBehavior ? QStringLiteral("agents/") : QStringLiteral("groups/")) + id +
           QStringLiteral(".md");
}

bool isPromptMirrorPath(const QString& path)
{
    static const QRegularExpression form(QStringLiteral("\\A(agents|groups)/[A-Za-z0-9_-]+\\.md\\z"));
    return form.match(path).hasMatch();
}

OwnerMirrorManifest OwnerMirrorManifest::decode(const QString& text)
{
    OwnerMirrorManifest m;
    if (text.isEmpty()) return m;
    const std::optional<Json> root = json::tryParse(text.toStdString());
    if (!root || !root->is_object()) return m;
    const Json* files = json::find(*root, "files");
    if (!files || !files->is_object()) return m;
    for (const auto& [path, value] : files->items()) {
        if (!value.is_object()) continue;
        const std::optional<OwnerPromptKind> kind = promptKindOf(mirrorEntryText(value, "kind"));
        OwnerMirrorEntry e;
        e.id = mirrorEntryText(value, "id");
        if (!kind || e.id.isEmpty()) continue;
        e.kind = *kind;
        e.title = mirrorEntryText(value, "title");
        e.baseline = mirrorEntryText(value, "baseline");
        const Json* readOnly = json::find(value, "read_only");
        e.readOnly = readOnly && readOnly->is_boolean() && readOnly->get<bool>();
        m.files[QString::fromStdString(path)] = e;
    }
    return m;
}

QString OwnerMirrorManifest::encode() const
{
    Json out = Json::object();
    for (const auto& [path, e] : files)
        out[path.toStdString()] = Json{{"kind", ownerPromptKindName(e.kind).toStdString()},
                                       {"id", e.id.toStdString()},
                                       {"title", e.title.toStdString()},
                                       {"read_only", e.readOnly},
                                       {"baseline", e.baseline.toStdString()}};
    return QString::fromStdString(Json{{"version", 1}, {"files", out}}.dump());
}

QString trimTrailingWhitespace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

QString renderPromptMirror(const OwnerPromptAsset& asset)
{
    QStringList lines;
    lines << QStringLiteral("<!-- Halvorn prompt mirror · ") +
                 (asset.kind == OwnerPromptKind::agentBehavior ? QStringLiteral("agent behavior")
                                                               : QStringLiteral("group description"));
    lines << QStringLiteral("     name: ") + transcriptHeadSafe(asset.title);
    lines << QStringLiteral("     id: ") + transcriptHeadSafe(asset.id);
    lines << (asset.readOnly ? QStringLiteral("     READ-ONLY: your partner is not the owner of this group, so the platform "
                                              "will refuse a write. Read it for context; do not edit.")
                             : QStringLiteral("     Edit the body below, then call submit_prompts. Nothing takes effect "
                                              "until your partner approves each change on a card."));
    lines << QStringLiteral("     Lines of this comment are not part of the prompt. -->");
    lines << QString();
    const QString body = trimTrailingWhitespace(asset.body);
    if (!body.isEmpty()) lines << body;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString parseMirrorBody(const QString& text)
{
    QString t = text;
    if (t.startsWith(QStringLiteral("<!--"))) {
        const qsizetype end = t.indexOf(QStringLiteral("-->"));
        if (end >= 0) t = t.mid(end + 3);
    }
    static const QRegularExpression lead(QStringLiteral("^[ \\t]*\\r?\\n+"));
    t.remove(lead);
    return trimTrailingWhitespace(t);
}

QString clipForCard(const QString& text, int max)
{
    if (text.size() <= max) return text;
    return text.left(max) + QStringLiteral("\n… (+") + QString::number(text.size() - max) + QStringLiteral(" chars)");
}

QString promptChangeDiffMessage(const QString& edited, const QString& current, const QString& title)
{
    const QString dash = QStringLiteral("—");
    return appL10n().machineChannelPromptChange(title) + QStringLiteral("\n\n") + appL10n().machineChannelPromptBefore() +
           QLatin1Char('\n') + clipForCard(current.isEmpty() ? dash : current, kPromptBeforeClip) + QStringLiteral("\n\n") +
           appL10n().machineChannelPromptAfter() + QLatin1Char('\n') +
           clipForCard(edited.isEmpty() ? dash : edited, kPromptAfterClip);
}
