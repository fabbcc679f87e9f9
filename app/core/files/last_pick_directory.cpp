/*
 * Keeps one folder per scope in the preference store: remember() saves the folder holding a picked
 * path and read() gives it back. Both go through key(). Without a store, or on a std::exception,
 * nothing reaches the caller but an empty result.
 */
#include "app/core/files/last_pick_directory.h"

#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr Logger kLastPickLog{"files.lastPickDir"};

} // namespace

LastPickDirectory::LastPickDirectory(std::shared_ptr<PreferenceStore> prefs, QString scope) : prefs_(std::move(prefs)), scope_(std::move(scope)) {}

QString LastPickDirectory::key() const
{
    return QStringLiteral("last_pick_dir:") + scope_;
}

std::optional<QString> LastPickDirectory::read() const
{
    if (!prefs_) return std::nullopt;
    try {
        const std::optional<QString> dir = prefs_->getString(key());
        // The folder may have vanished since it was saved; the entry stays and counts again if the
        // folder returns.
        if (!dir || dir->isEmpty() || !QFileInfo(*dir).isDir()) return std::nullopt;
        return dir;
    } catch (const std::exception& e) {
        kLastPickLog.w("read failed for " + scope_.toStdString(), e);
        return std::nullopt;
    }
}

void LastPickDirectory::remember(const QString& pickedPath) const
{
    if (!prefs_ || pickedPath.isEmpty()) return;
    try {
        const QFileInfo picked(pickedPath);
        // A relative path would resolve against the working directory.
        if (!picked.isAbsolute()) return;
        // "/a/b.txt" gives "/a", and so does a picked folder "/a/b".
        const QString parent = QDir::cleanPath(picked.absolutePath());
        if (parent.isEmpty() || !QFileInfo(parent).isDir()) return;
        prefs_->setString(key(), parent);
    } catch (const std::exception& e) {
        kLastPickLog.w("save failed for " + scope_.toStdString(), e);
    }
}
