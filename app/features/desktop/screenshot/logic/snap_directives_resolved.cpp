/*
 * Joins the user's screenshot actions with their agent contacts and turns the result into what the
 * capture overlay is sent. The provider does the join; the toolbar filter drops actions without a
 * contact, and the overlay list is built from that filtered result. pushSnapConfigure gathers this
 * list, the hotkey and the translated texts into one configure call. The agent contacts come
 * separately, straight from the friends list.
 */
#include "app/features/desktop/screenshot/logic/snap_directives_resolved.h"

#include "app/core/services/screenshot/screenshot_service.h"
#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/core/services/screenshot/snap_hotkey.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"

#include <QHash>

#include <algorithm>

namespace {

// Stands in for the contact until the friends list is known.
Friendship placeholderContact(const QString& agentId)
{
    // Only the id is filled in. That the contact exists at all is what makes valid() true.
    Friendship f;
    f.id = agentId;
    return f;
}

} // namespace

const Provider<QList<ResolvedSnapDirective>> resolvedSnapDirectivesProvider{"resolvedSnapDirectives", [](Ref& ref) {
    const QList<SnapDirective> directives = ref.watch(snapDirectivesProvider);
    const AsyncValue<FriendList> friends = ref.watch(friendsProvider);
    QList<ResolvedSnapDirective> out;
    const FriendList* known = friends.valueOrNull();
    // Not loaded differs from loaded and empty: here each action gets a placeholder and stays on
    // the toolbar, while an empty list would make all of them invalid.
    if (!known) {
        for (const SnapDirective& d : directives) out.push_back({d, placeholderContact(d.agentId), QString()});
        return out;
    }
    // The map points into the list held by friends, which therefore has to stay in scope until the
    // loop below has copied the contacts.
    QHash<QString, const Friendship*> byId;
    for (const Friendship& f : *known) byId.insert(f.id, &f);
    for (const SnapDirective& d : directives) {
        // An unknown id gives a null pointer. With actions for a1 and a2 and only a1 among the
        // friends, the first gets its contact and name, the second nullopt and an empty name; both
        // stay in the result.
        const Friendship* contact = byId.value(d.agentId);
        if (contact) out.push_back({d, *contact, contact->displayName()});
        else out.push_back({d, std::nullopt, QString()});
    }
    return out;
}};

QList<ResolvedSnapDirective> snapToolbarChips(const QList<ResolvedSnapDirective>& resolved)
{
    QList<ResolvedSnapDirective> out;
    for (const ResolvedSnapDirective& r : resolved)
        if (r.valid()) out.push_back(r);
    return out;
}

// The keys are fixed names and only the values are translated. The plus sign of labelAddDirective
// is put in front here, so it is not part of the translated text.
QVariantMap snapOverlayLabels(const AppLocalizations& l)
{
    return {
        {QStringLiteral("labelPen"), l.screenshotAnnotatePen()},
        {QStringLiteral("labelRect"), l.screenshotAnnotateRect()},
        {QStringLiteral("labelArrow"), l.screenshotAnnotateArrow()},
        {QStringLiteral("labelPenRed"), l.screenshotPenRed()},
        {QStringLiteral("labelPenWhite"), l.screenshotPenWhite()},
        {QStringLiteral("labelPenMask"), l.screenshotPenMask()},
        {QStringLiteral("labelUndo"), l.screenshotAnnotateUndo()},
        {QStringLiteral("labelCopy"), l.screenshotLabelCopy()},
        {QStringLiteral("labelSave"), l.commonSave()},
        {QStringLiteral("labelSendTo"), l.screenshotSendTo()},
        {QStringLiteral("labelSendToCurrent"), l.screenshotSendToCurrent()},
        {QStringLiteral("labelCancel"), l.commonCancel()},
        {QStringLiteral("labelMore"), l.screenshotLabelMore()},
        {QStringLiteral("labelManage"), l.screenshotDirectiveManage()},
        {QStringLiteral("labelAddDirective"), QStringLiteral("＋ ") + l.screenshotDirectiveAdd()},
        {QStringLiteral("labelSendPrefix"), l.screenshotDirectiveAgentLabel()},
        {QStringLiteral("labelSelfHint"), l.screenshotSelfHint()},
        {QStringLiteral("labelSelfHintKey"), l.screenshotSelfHintKey()},
    };
}

QVariantList snapOverlayDirectives(const QList<ResolvedSnapDirective>& resolved)
{
    QVariantList out;
    // Filters by itself, so callers pass the full resolved list. The agent name is empty while the
    // friends list is loading.
    for (const ResolvedSnapDirective& r : snapToolbarChips(resolved))
        out.push_back(QVariantMap{{QStringLiteral("id"), r.directive.id},
                                  {QStringLiteral("name"), r.directive.name},
                                  {QStringLiteral("agent"), r.agentName},
                                  {QStringLiteral("caption"), r.directive.caption}});
    return out;
}

Task<bool> pushSnapConfigure(ProviderContainer& scope, const AppLocalizations& l10n)
{
    const SnapHotkey hotkey = snapHotkeyOf(scope);
    // Comes before the read below, because the resolved list is computed from this notifier's
    // actions.
    scope.read(snapDirectivesProvider.notifier)->ensureLoaded();
    const QVariantList directives = snapOverlayDirectives(scope.read(resolvedSnapDirectivesProvider));
    // Both reference parameters are last used while these arguments are built, before the call is
    // awaited.
    co_return co_await ScreenshotService::configure(directives, hotkey.key, hotkey.modifiers, snapOverlayLabels(l10n));
}

QList<Friendship> snapAgentContacts(ProviderContainer& scope)
{
    QList<Friendship> agents;
    // Held: a pointer into the read's temporary would dangle past this line.
    const AsyncValue<FriendList> known = scope.read(friendsProvider);
    // While the friends list is loading there is no value, and the result stays empty.
    if (const FriendList* friends = known.valueOrNull())
        for (const Friendship& f : *friends)
            if (f.type == QStringLiteral("agent")) agents.push_back(f);
    // Names compare by code unit, not by locale, so "Zed" comes before "adam". Contacts with equal
    // names keep their order from the friends list.
    std::stable_sort(agents.begin(), agents.end(),
                     [](const Friendship& a, const Friendship& b) { return a.displayName() < b.displayName(); });
    return agents;
}
