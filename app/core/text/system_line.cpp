/*
 * Turns the metadata of a system message into one localised line. systemMessageLine picks the line
 * by the "kind" value and fills in names read from the metadata; permission results take a longer
 * path, where outcome and operation are normalised and labelled before they are put together.
 * resolveSystemText is the separate route for kinds without a line here and chooses among texts
 * the server supplied by language. Nothing is kept between calls.
 */
#include "app/core/text/system_line.h"

#include "app/core/text/catalogue_texts.h"
#include "app/l10n/app_locale.h"

#include <map>

namespace {

std::optional<QString> textAt(const Json* map, const char* key)
{
    if (!map || !map->is_object()) return std::nullopt;
    auto it = map->find(key);
    if (it == map->end() || !it->is_string()) return std::nullopt;
    return json::toQString(it->get<std::string>());
}

// A missing, non-text or blank name becomes "?", so the line can still be shown.
QString subject(const Json* metadata, const char* key)
{
    const QString s = textAt(metadata, key).value_or(QString()).trimmed();
    return s.isEmpty() ? QStringLiteral("?") : s;
}

// metadata must be a non-null object here; systemMessageLine ensures it by having read "kind" from
// it first.
std::optional<QString> permissionResultLine(const AppLocalizations& l10n, const Json* metadata)
{
    const Json* payload = nullptr;
    if (auto it = metadata->find("payload"); it != metadata->end() && it->is_object()) payload = &*it;
    auto outcome = textAt(metadata, "outcome");
    // Each field falls back to the payload on its own, so the outcome may come from the top level
    // and the operation from the payload. A top-level value wins even if it is not a recognised
    // outcome.
    if (!outcome) outcome = textAt(payload, "outcome");
    auto operation = textAt(metadata, "operation");
    if (!operation) operation = textAt(payload, "operation");
    if (!outcome || !operation) return std::nullopt;
    const auto normalized = normalizePermissionOutcome(*outcome);
    if (!normalized) return std::nullopt;
    return permissionReceiptLine(l10n, *normalized, operationLabel(l10n, *operation));
}

// Brings language tags to one form for comparison: " zh_Hans " becomes "zh-hans".
QString normalizeTag(const QString& tag) { return tag.trimmed().toLower().replace('_', '-'); }

} // namespace

// This list and the branches of systemMessageLine must change together. A kind listed here without
// a branch there loses the server's text in previews and falls back to the message fragments.
bool isKnownSystemKind(const QString& kind)
{
    static const QStringList known{"member_joined",        "member_left",          "member_removed",
                                   "group_created",        "group_renamed",        "group_avatar_changed",
                                   "admin_appointed",      "admin_revoked",        "announcement_added",
                                   "announcement_updated", "announcement_removed", "encrypted_undelivered",
                                   "encrypted_unsupported", "permission_result",   "recall_notice"};
    return known.contains(kind);
}

std::optional<QString> systemMessageLine(const AppLocalizations& l10n, const Json* metadata)
{
    const auto kindText = textAt(metadata, "kind");
    if (!kindText) return std::nullopt;
    const QString& kind = *kindText;
    if (kind == u"member_joined") return l10n.chatSystemMemberJoined(subject(metadata, "member_name"));
    if (kind == u"member_left") return l10n.chatSystemMemberLeft(subject(metadata, "member_name"));
    if (kind == u"member_removed") return l10n.chatSystemMemberRemoved(subject(metadata, "member_name"));
    if (kind == u"group_created") return l10n.chatSystemGroupCreated(subject(metadata, "actor_name"));
    if (kind == u"group_renamed") return l10n.chatSystemGroupRenamed(subject(metadata, "new_title"));
    if (kind == u"group_avatar_changed") return l10n.chatSystemGroupAvatarChanged(subject(metadata, "actor_name"));
    if (kind == u"admin_appointed") return l10n.chatSystemAdminAppointed(subject(metadata, "member_name"));
    if (kind == u"admin_revoked") return l10n.chatSystemAdminRevoked(subject(metadata, "member_name"));
    if (kind == u"announcement_added") return l10n.chatSystemAnnouncementAdded(subject(metadata, "actor_name"));
    if (kind == u"announcement_updated") return l10n.chatSystemAnnouncementUpdated(subject(metadata, "actor_name"));
    if (kind == u"announcement_removed") return l10n.chatSystemAnnouncementRemoved(subject(metadata, "actor_name"));
    if (kind == u"encrypted_undelivered" || kind == u"encrypted_unsupported") return encryptedNoticeLine(l10n, kind);
    if (kind == u"recall_notice") return l10n.chatRecallNoticeSelf();
    if (kind == u"permission_result") return permissionResultLine(l10n, metadata);
    return std::nullopt;
}

QString resolveSystemText(const Json* metadata)
{
    std::map<QString, QString> table; // sorted: the first key with a prefix is the first in order
    if (metadata && metadata->is_object()) {
        auto it = metadata->find("text_i18n");
        if (it != metadata->end() && it->is_object())
            for (const auto& [key, value] : it->items()) {
                if (!value.is_string()) continue;
                const QString text = json::toQString(value.get<std::string>()).trimmed();
                // Keys that normalise to the same tag share one entry, and the one visited last
                // wins. Blank texts are left out, so they cannot hide a usable fallback.
                if (!text.isEmpty()) table[normalizeTag(json::toQString(key))] = text;
            }
    }
    if (!table.empty()) {
        const AppLocale& locale = activeAppLocale();
        const QString lang = canonicalLanguageCode(locale.languageCode).toLower();
        // Lookup goes from exact to loose. With language "zh" and script "Hans" it tries
        // "zh-hans", then "zh", then the first key starting with "zh-", and at last "en". The
        // hyphen in the prefix keeps a longer language code with the same first letters from
        // matching.
        const QString first = locale.scriptCode.isEmpty() ? lang : (lang + "-" + locale.scriptCode).toLower();
        if (auto it = table.find(first); it != table.end()) return it->second;
        if (auto it = table.find(lang); it != table.end()) return it->second;
        for (const auto& [key, value] : table)
            if (key.startsWith(lang + "-")) return value;
        // Only the plain "en" key serves as the common fallback: a table holding just "en-us"
        // gives a locale of another language the unsupported text.
        if (auto it = table.find("en"); it != table.end()) return it->second;
    }
    return appL10n().chatSystemUnsupported();
}

QString permissionReceiptLine(const AppLocalizations& l10n, PermissionReceiptOutcome outcome, const QString& label)
{
    switch (outcome) {
    case PermissionReceiptOutcome::allowed: return catalogue::agentPermissionResultAllowed(l10n, label);
    case PermissionReceiptOutcome::denied: return catalogue::agentPermissionResultDenied(l10n, label);
    case PermissionReceiptOutcome::failed: return catalogue::agentPermissionResultFailed(l10n, label);
    case PermissionReceiptOutcome::expired: return catalogue::agentPermissionResultExpired(l10n, label);
    case PermissionReceiptOutcome::autoAllowed: return catalogue::agentPermissionResultAutoAllowed(l10n, label);
    case PermissionReceiptOutcome::autoDenied: return catalogue::agentPermissionResultAutoDenied(l10n, label);
    }
    // Every enumerator returns above; this is reached only by a value outside the enumeration and
    // shows the bare label.
    return label;
}

QString operationLabel(const AppLocalizations& l10n, const QString& operation)
{
    if (operation == u"friend.add") return catalogue::agentPermissionOpFriendAdd(l10n);
    if (operation == u"friend.accept") return catalogue::agentPermissionOpFriendAccept(l10n);
    if (operation == u"friend.remove") return catalogue::agentPermissionOpFriendRemove(l10n);
    if (operation == u"moment.publish") return catalogue::agentPermissionOpMomentPublish(l10n);
    if (operation == u"moment.comment") return catalogue::agentPermissionOpMomentComment(l10n);
    if (operation == u"moment.delete") return catalogue::agentPermissionOpMomentDelete(l10n);
    if (operation == u"moment.react") return catalogue::agentPermissionOpMomentReact(l10n);
    if (operation == u"group.manage") return catalogue::agentPermissionOpGroupManage(l10n);
    // An operation without a label is shown by its raw name, so a receipt is still produced for
    // it.
    return operation;
}

std::optional<PermissionReceiptOutcome> normalizePermissionOutcome(const QString& outcome)
{
    using O = PermissionReceiptOutcome;
    if (outcome == u"approved") return O::allowed;
    if (outcome == u"denied") return O::denied;
    if (outcome == u"failed") return O::failed;
    if (outcome == u"expired") return O::expired;
    if (outcome == u"auto_allowed") return O::autoAllowed;
    if (outcome == u"auto_denied") return O::autoDenied;
    // Prefixes are tried after the exact names and catch variants: "allow_once" counts as allowed
    // and "deny_always" as denied. "denied" needs its own exact test because it does not start
    // with "deny". Matching is case-sensitive, and anything else gives nullopt, which leaves the
    // permission result without a line.
    if (outcome.startsWith(u"allow")) return O::allowed;
    if (outcome.startsWith(u"deny")) return O::denied;
    return std::nullopt;
}

QString encryptedNoticeLine(const AppLocalizations& l10n, const QString& kind)
{
    // Any kind other than "encrypted_unsupported" gets the other-device text, so callers should
    // pass only the two encrypted kinds.
    return kind == u"encrypted_unsupported" ? l10n.chatEncryptedUpdateToView() : l10n.chatEncryptedViewOnOtherDevice();
}
