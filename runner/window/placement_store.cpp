/*
 * Keeps one window placement as five integers in an INI file. Reading gives all four geometry
 * values or nothing, so a caller never gets part of a rectangle. Both methods open their own
 * QSettings on path_, so no settings object lives between calls.
 */
#include "runner/window/placement_store.h"

#include "platform/prefs/stale_lock.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

PlacementStore::PlacementStore()
    : path_(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath("Halvorn/runner.ini"))
{
}

PlacementStore::PlacementStore(QString iniPath) : path_(std::move(iniPath)) {}

namespace {

std::optional<int> readInt(const QSettings& s, const char* key)
{
    const QVariant v = s.value(QLatin1String(key));
    bool ok = false;
    const int n = v.toInt(&ok);
    // An absent value and one that is no integer both end here, which keeps them apart from a
    // stored 0.
    if (!v.isValid() || !ok) return std::nullopt;
    return n;
}

} // namespace

std::optional<SavedPlacement> PlacementStore::read() const
{
    QSettings s(path_, QSettings::IniFormat);
    s.beginGroup("Window");
    // Read in this order and stop at the first value missing.
    const auto left = readInt(s, "Left");
    if (!left) return std::nullopt;
    const auto top = readInt(s, "Top");
    if (!top) return std::nullopt;
    const auto width = readInt(s, "Width");
    if (!width) return std::nullopt;
    const auto height = readInt(s, "Height");
    if (!height) return std::nullopt;
    SavedPlacement p;
    p.rect = QRect(*left, *top, *width, *height);
    // Unlike the geometry, a missing flag does not void the placement: it counts as not maximised.
    p.maximized = readInt(s, "Maximized").value_or(0) != 0;
    return p;
}

void PlacementStore::write(const SavedPlacement& placement) const
{
    QSettings s(path_, QSettings::IniFormat);
    s.beginGroup("Window");
    s.setValue("Left", placement.rect.left());
    s.setValue("Top", placement.rect.top());
    s.setValue("Width", placement.rect.width());
    s.setValue("Height", placement.rect.height());
    s.setValue("Maximized", placement.maximized ? 1 : 0);
    s.endGroup();
    // Has to come before sync, which is where QSettings takes its lock file to write.
    removeStaleSettingsLock(path_);
    s.sync();
}
