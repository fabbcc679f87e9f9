#pragma once
// The folder a file picker opened in last time, one memory per picker ("scope"), kept in the
// preference store under "last_pick_dir:" + scope. A folder that has gone reads as none.
//
//   LastPickDirectory dir(prefs, LastPickDirectory::attachments);
//   dialog->setDirectory(dir.read().value_or(QDir::homePath()));
//   dir.remember(pickedPath);

#include <QString>

#include <memory>
#include <optional>

class PreferenceStore;

class LastPickDirectory {
public:
    // The pickers that remember their folder.
    static inline const QString attachments = QStringLiteral("attachments");
    static inline const QString chatWallpaper = QStringLiteral("chat_wallpaper");
    static inline const QString chatArchive = QStringLiteral("chat_archive");
    static inline const QString hostExecutable = QStringLiteral("host_executable");

    LastPickDirectory(std::shared_ptr<PreferenceStore> prefs, QString scope);

    const QString& scope() const { return scope_; }
    QString key() const;
    // The remembered folder while it still exists.
    std::optional<QString> read() const;
    // Keeps the parent folder of an absolute path when that folder exists.
    void remember(const QString& pickedPath) const;

private:
    std::shared_ptr<PreferenceStore> prefs_;
    QString scope_;
};
