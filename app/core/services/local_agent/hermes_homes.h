#pragma once
// The Hermes agent's homes: the default home and the named profiles under its "profiles"
// folder, and the app's own "halvorn-" skill folders placed into a profile's skills.

#include "platform/async/task.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct HermesProfile {
    QString name;
    QString home;
    bool operator==(const HermesProfile&) const = default;
};

class HermesHomes {
public:
    // None: the application's environment.
    explicit HermesHomes(std::optional<QMap<QString, QString>> environment = std::nullopt);

    // HERMES_HOME trimmed, else the XDG data home (XDG_DATA_HOME, else HOME/.local/share) + "/hermes".
    QString defaultHome() const;
    QString profilesRoot() const;
    Task<QList<HermesProfile>> list() const;
    Task<std::optional<QString>> homeFor(QString name) const;

    static bool isValidProfileName(const QString& name);

private:
    std::optional<QMap<QString, QString>> environment_;
};

class HermesProfileSkills {
public:
    // The sorted names placed; file-system errors are thrown as std::runtime_error.
    static Task<QStringList> ensure(QString profileHome, QString skillsSource);
    static QString skillsRootFor(const QString& profileHome);
};
