/*
 * Keeps the arrangement of composer actions as one ordered list plus the count of leading entries
 * shown inline. Stored JSON is repaired by fromJson; composerLayoutView filters a layout to the
 * available actions, composerMenuRows flattens that view into rows, and applyComposerDrag turns a
 * moved row back into a layout. Reading and dragging both end in composerLayoutPinAttach, which
 * keeps attach last inline. The notifier holds the defaults until ensureLoaded or apply replaces
 * them.
 */
#include "app/features/chat/logic/composer/composer_layout.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"

#include <algorithm>

namespace {

bool composerLayoutHas(const std::vector<ComposerActionId>& list, ComposerActionId id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Attach is taken out of both lists and put back at the end of the inline one, so the inline count
// is at least 1. With inline [emoji] and attach in the overflow, the order starts emoji, attach
// and the count is 2.
ComposerLayout composerLayoutPinAttach(std::vector<ComposerActionId> inlineList, std::vector<ComposerActionId> overflow)
{
    std::erase(inlineList, ComposerActionId::attach);
    inlineList.push_back(ComposerActionId::attach);
    std::erase(overflow, ComposerActionId::attach);
    ComposerLayout out;
    out.inlineCount = int(inlineList.size());
    out.order = std::move(inlineList);
    out.order.insert(out.order.end(), overflow.begin(), overflow.end());
    return out;
}

} // namespace

// These strings are what toJson stores. Renaming one makes fromJson drop it from saved layouts and
// append its action at the end.
QString composerActionStorageKey(ComposerActionId id)
{
    switch (id) {
    case ComposerActionId::quickPhrases: return QStringLiteral("quick_phrases");
    case ComposerActionId::emoji: return QStringLiteral("emoji");
    case ComposerActionId::attach: return QStringLiteral("attach");
    case ComposerActionId::screenshot: return QStringLiteral("screenshot");
    case ComposerActionId::pickImage: return QStringLiteral("pick_image");
    case ComposerActionId::pickFile: return QStringLiteral("pick_file");
    }
    return QString();
}

std::optional<ComposerActionId> composerActionFromStorageKey(const QString& key)
{
    for (ComposerActionId id : allComposerActions())
        if (composerActionStorageKey(id) == key) return id;
    return std::nullopt;
}

const std::vector<ComposerActionId>& allComposerActions()
{
    static const std::vector<ComposerActionId> all = {ComposerActionId::quickPhrases, ComposerActionId::emoji,
                                                      ComposerActionId::attach,       ComposerActionId::screenshot,
                                                      ComposerActionId::pickImage,    ComposerActionId::pickFile};
    return all;
}

ComposerLayout ComposerLayout::defaults()
{
    return ComposerLayout{allComposerActions(), 3};
}

ComposerLayout ComposerLayout::fromJson(const Json& object)
{
    std::vector<ComposerActionId> order;
    if (object.is_object() && object.contains("order") && object["order"].is_array()) {
        for (const Json& element : object["order"]) {
            if (!element.is_string()) continue;
            const auto id = composerActionFromStorageKey(QString::fromStdString(element.get<std::string>()));
            if (id && !composerLayoutHas(order, *id)) order.push_back(*id);
        }
    }
    int count = 3;
    if (object.is_object() && object.contains("inlineCount") && object["inlineCount"].is_number_integer())
        count = int(std::clamp<int64_t>(object["inlineCount"].get<int64_t>(), 0, 6));
    for (ComposerActionId id : allComposerActions())
        if (!composerLayoutHas(order, id)) order.push_back(id);
    // Both ranges are valid only because the loop above has filled the order to all six actions
    // and the count is at most 6; a new action needs the clamp's upper bound raised too.
    return composerLayoutPinAttach({order.begin(), order.begin() + count}, {order.begin() + count, order.end()});
}

Json ComposerLayout::toJson() const
{
    Json keys = Json::array();
    for (ComposerActionId id : order) keys.push_back(composerActionStorageKey(id).toStdString());
    return Json{{"order", keys}, {"inlineCount", inlineCount}};
}

ComposerLayoutView composerLayoutView(const ComposerLayout& layout, const ComposerActionSet& available)
{
    ComposerLayoutView view;
    for (size_t i = 0; i < layout.order.size(); ++i) {
        const ComposerActionId id = layout.order[i];
        // The index runs over the full order, so an unavailable inline action leaves its place
        // unfilled: the defaults without emoji show quickPhrases and attach inline, and nothing
        // moves up from the overflow.
        if (!available.contains(id)) continue;
        (int(i) < layout.inlineCount ? view.inlineActions : view.overflow).push_back(id);
    }
    return view;
}

std::vector<ComposerMenuRow> composerMenuRows(const ComposerLayoutView& view)
{
    std::vector<ComposerMenuRow> rows(view.inlineActions.begin(), view.inlineActions.end());
    // The separator is added even when one side is empty, so its row index equals the number of
    // inline actions.
    rows.push_back(std::nullopt);
    rows.insert(rows.end(), view.overflow.begin(), view.overflow.end());
    return rows;
}

// Works on the visible rows and reads the new split from the separator's position. With the
// defaults and everything available, dragging row 0 to target 3 gives emoji, attach, separator,
// quickPhrases and the rest, so the inline count drops to 2.
ComposerLayout applyComposerDrag(const ComposerActionSet& available, const ComposerLayout& layout, int target, int dragged)
{
    std::vector<ComposerMenuRow> rows = composerMenuRows(composerLayoutView(layout, available));
    // An index out of range or the separator itself can't be dragged, and the layout comes back
    // unchanged.
    if (dragged < 0 || dragged >= int(rows.size()) || !rows[size_t(dragged)]) return layout;
    const ComposerMenuRow moved = rows[size_t(dragged)];
    rows.erase(rows.begin() + dragged);
    rows.insert(rows.begin() + std::clamp(target, 0, int(rows.size())), moved);
    std::vector<ComposerActionId> inlineList;
    std::vector<ComposerActionId> overflow;
    bool pastSeparator = false;
    for (const ComposerMenuRow& row : rows) {
        if (!row) {
            pastSeparator = true;
            continue;
        }
        (pastSeparator ? overflow : inlineList).push_back(*row);
    }
    // Unavailable actions had no row, so they are added back here at the end of the overflow;
    // without this they would drop out of the order.
    for (ComposerActionId id : layout.order)
        if (!available.contains(id)) overflow.push_back(id);
    return composerLayoutPinAttach(std::move(inlineList), std::move(overflow));
}

ComposerLayoutNotifier::ComposerLayoutNotifier(Ref&, QString userId)
    : StateNotifier(ComposerLayout::defaults()), userId_(std::move(userId))
{
}

QString ComposerLayoutNotifier::prefsKey() const
{
    return kComposerLayoutPrefsPrefix + QLatin1Char('_') + userId_;
}

void ComposerLayoutNotifier::ensureLoaded()
{
    if (loaded_) return;
    // Set before the read, so an empty user id or unreadable text isn't tried again on the next
    // call.
    loaded_ = true;
    if (userId_.isEmpty()) return;
    // An unreadable layout leaves the default.
    const std::optional<Json> decoded = ref().read(preferenceStoreProvider)->getJsonText(prefsKey());
    if (decoded && decoded->is_object()) setState(ComposerLayout::fromJson(*decoded));
}

void ComposerLayoutNotifier::apply(ComposerLayout layout)
{
    setState(layout);
    if (userId_.isEmpty()) return;
    ref().read(preferenceStoreProvider)->setString(prefsKey(), QString::fromStdString(layout.toJson().dump()));
}

const NotifierProvider<ComposerLayoutNotifier> composerLayoutProvider{
    "composerLayout", [](Ref& ref) {
        // A new notifier starts with loaded_ false, so ensureLoaded has to be called on it again.
        const QString userId = ref.watch(authUserIdProvider);
        return std::make_shared<ComposerLayoutNotifier>(ref, userId);
    }};
