/*
 * Keeps the list of directives in memory and mirrors it to one preference key as a JSON array.
 * Each edit follows the same path: ensureLoaded, a changed copy of the state, then commit, which
 * publishes the copy and saves it. Without a preference store the list lives in memory only.
 */
#include "app/core/services/screenshot/snap_directives_notifier.h"

#include "app/core/providers/platform_providers.h"
#include "platform/log/logger.h"

#include <QUuid>

#include <algorithm>

SnapDirectivesNotifier::SnapDirectivesNotifier(std::shared_ptr<PreferenceStore> prefs)
    : StateNotifier(QList<SnapDirective>{}), prefs_(std::move(prefs))
{
}

void SnapDirectivesNotifier::ensureLoaded()
{
    if (loaded_) return;
    // Set before the read, so the preferences are read at most once per object, even when the read
    // fails or finds nothing.
    loaded_ = true;
    if (!prefs_) return;
    try {
        const std::optional<QString> text = prefs_->getString(kSnapDirectivesPrefsKey);
        if (!text || text->isEmpty()) return;
        const Json list = json::parse(text->toStdString());
        if (!list.is_array()) return;
        QList<SnapDirective> read;
        for (const Json& item : list)
            if (std::optional<SnapDirective> d = SnapDirective::fromJson(item)) read.push_back(std::move(*d));
        setState(std::move(read));
    } catch (const std::exception& e) {
        debugPrint(std::string("[snap] load failed for ") + kSnapDirectivesPrefsKey.toStdString() + ": " + e.what());
    }
}

void SnapDirectivesNotifier::add(const QString& name, const QString& agentId, const QString& caption)
{
    ensureLoaded();
    QList<SnapDirective> next = state();
    next.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces), name.trimmed(), agentId, caption.trimmed()});
    commit(std::move(next));
}

void SnapDirectivesNotifier::update(const QString& id, const QString& name, const QString& agentId, const QString& caption)
{
    ensureLoaded();
    QList<SnapDirective> next = state();
    // An unknown id changes no entry, yet the list is still published and saved.
    for (SnapDirective& d : next)
        if (d.id == id) d = {id, name.trimmed(), agentId, caption.trimmed()};
    commit(std::move(next));
}

void SnapDirectivesNotifier::remove(const QString& id)
{
    ensureLoaded();
    QList<SnapDirective> next = state();
    next.removeIf([&id](const SnapDirective& d) { return d.id == id; });
    commit(std::move(next));
}

void SnapDirectivesNotifier::reorder(int from, int to)
{
    ensureLoaded();
    QList<SnapDirective> next = state();
    if (from < 0 || from >= next.size()) return;
    const SnapDirective moved = next.takeAt(from);
    // The target index counts after the removal: moving 0 to 2 in [A, B, C] leaves [B, C], and
    // inserting at 2 gives [B, C, A].
    next.insert(std::clamp(to, 0, int(next.size())), moved);
    commit(std::move(next));
}

void SnapDirectivesNotifier::commit(QList<SnapDirective> next)
{
    // Published before saving, so a failed write is logged but the edit stays in effect in memory.
    setState(next);
    if (!prefs_) return;
    // Created as an array explicitly, so that an empty list is stored as [] and not as null.
    Json list = Json::array();
    for (const SnapDirective& d : next) list.push_back(d.toJson());
    try {
        prefs_->setString(kSnapDirectivesPrefsKey, QString::fromStdString(list.dump()));
    } catch (const std::exception& e) {
        debugPrint(std::string("[snap] save failed for ") + kSnapDirectivesPrefsKey.toStdString() + ": " + e.what());
    }
}

const NotifierProvider<SnapDirectivesNotifier> snapDirectivesProvider{
    "snapDirectives", [](Ref& ref) { return std::make_shared<SnapDirectivesNotifier>(ref.read(preferenceStoreProvider)); }};
