/*
 * Locates the agent's home folders from environment variables and places the app's prefixed skill
 * folders into one of them. The default home is derived afresh on each call, and the listing and
 * lookup of profiles both build on it, so an environment that yields no home gives empty results,
 * not errors. Placing skills first links or copies the wanted folders and then sweeps out prefixed
 * leftovers. The file helpers throw std::runtime_error, while the lookups report a missing home as
 * absent or empty.
 */
#include "app/core/services/local_agent/hermes_homes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <stdexcept>

namespace {

void hermesRemove(const QString& path)
{
    const QFileInfo info(path);
    // The link test has to come first: isDir() follows links, so a linked skill would otherwise
    // have its source folder emptied instead of the link being dropped. It also catches broken
    // links, for which exists() is false.
    if (info.isSymLink()) {
        if (!QFile::remove(path)) throw std::runtime_error(("cannot remove " + path).toStdString());
        return;
    }
    if (info.isDir()) {
        if (!QDir(path).removeRecursively()) throw std::runtime_error(("cannot remove " + path).toStdString());
        return;
    }
    if (info.exists() && !QFile::remove(path)) throw std::runtime_error(("cannot remove " + path).toStdString());
}

void hermesCopyDir(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target)) throw std::runtime_error(("cannot create " + target).toStdString());
    for (const QFileInfo& entry :
         QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Links are not followed, so a link back to a parent folder cannot make the recursion
        // endless.
        if (entry.isSymLink()) continue;
        const QString into = QDir(target).filePath(entry.fileName());
        if (entry.isDir()) hermesCopyDir(entry.filePath(), into);
        else if (entry.isFile() && !QFile::copy(entry.filePath(), into))
            throw std::runtime_error(("cannot copy " + entry.filePath()).toStdString());
    }
}

void hermesPlace(const QString& source, const QString& target)
{
    // Clearing the target first is needed for both ways of placing: neither QFile::link nor
    // QFile::copy overwrites an existing entry. A link shows later edits of the source, whereas
    // the fallback copy stays as it is until the next placing.
    hermesRemove(target);
    QDir().mkpath(QFileInfo(target).path());
    if (QFile::link(source, target)) return;
    hermesCopyDir(source, target);
}

} // namespace

HermesHomes::HermesHomes(std::optional<QMap<QString, QString>> environment) : environment_(std::move(environment)) {}

bool HermesHomes::isValidProfileName(const QString& name)
{
    // One to 64 characters, the first a letter or digit. Slashes and dots are not in the set, so a
    // name such as ".." cannot lead out of the profiles folder.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9_-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

QString HermesHomes::defaultHome() const
{
    QMap<QString, QString> env = environment_ ? *environment_ : QMap<QString, QString>();
    if (!environment_) {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& key : system.keys()) env.insert(key, system.value(key));
    }
    const QString hermesHome = env.value("HERMES_HOME").trimmed();
    if (!hermesHome.isEmpty()) return hermesHome;
    // With just HOME=/home/u set, this gives /home/u/.local/share and the result
    // /home/u/.local/share/hermes. An empty result means no home can be derived.
    QString dataHome = env.value("XDG_DATA_HOME");
    if (dataHome.isEmpty() && !env.value("HOME").isEmpty()) dataHome = QDir(env.value("HOME")).filePath(".local/share");
    if (dataHome.isEmpty()) return QString();
    return QDir(dataHome).filePath("hermes");
}

QString HermesHomes::profilesRoot() const
{
    const QString home = defaultHome();
    return home.isEmpty() ? QString() : QDir(home).filePath("profiles");
}

Task<QList<HermesProfile>> HermesHomes::list() const
{
    const QString home = defaultHome();
    if (home.isEmpty() || !QFileInfo(home).isDir()) co_return QList<HermesProfile>();
    QList<HermesProfile> profiles{{"default", home}};
    const QString root = profilesRoot();
    if (!QFileInfo(root).isDir()) co_return profiles;
    QStringList names;
    for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isSymLink() || !entry.isDir()) continue;
        if (isValidProfileName(entry.fileName())) names.append(entry.fileName());
    }
    std::sort(names.begin(), names.end());
    for (const QString& name : names) profiles.append({name, QDir(root).filePath(name)});
    co_return profiles;
}

Task<std::optional<QString>> HermesHomes::homeFor(QString name) const
{
    name = name.trimmed();
    if (name.isEmpty()) co_return std::nullopt;
    // Tested before the pattern, which "default" would also match, so this name means the default
    // home and not a folder under "profiles".
    if (name == "default") {
        const QString home = defaultHome();
        if (home.isEmpty() || !QFileInfo(home).isDir()) co_return std::nullopt;
        co_return home;
    }
    if (!isValidProfileName(name)) co_return std::nullopt;
    const QString root = profilesRoot();
    if (root.isEmpty()) co_return std::nullopt;
    const QString home = QDir(root).filePath(name);
    if (!QFileInfo(home).isDir()) co_return std::nullopt;
    co_return home;
}

QString HermesProfileSkills::skillsRootFor(const QString& profileHome)
{
    return QDir(profileHome).filePath("skills");
}

Task<QStringList> HermesProfileSkills::ensure(QString profileHome, QString skillsSource)
{
    if (!QFileInfo(skillsSource).isDir()) co_return QStringList();
    const QString root = skillsRootFor(profileHome);
    if (!QDir().mkpath(root)) throw std::runtime_error(("cannot create " + root).toStdString());
    QStringList placed;
    for (const QFileInfo& entry :
         QDir(skillsSource).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isSymLink() || !entry.isDir() || !entry.fileName().startsWith("halvorn-")) continue;
        placed.append(entry.fileName());
        // The path is absolute because a relative link target would be resolved from the folder
        // that holds the link.
        hermesPlace(entry.absoluteFilePath(), QDir(root).filePath(entry.fileName()));
    }
    // Removes prefixed entries whose source is gone. QDir::System makes broken links show up here,
    // and the prefix test leaves the user's own skills alone.
    for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!entry.fileName().startsWith("halvorn-") || placed.contains(entry.fileName())) continue;
        hermesRemove(entry.filePath());
    }
    std::sort(placed.begin(), placed.end());
    co_return placed;
}
