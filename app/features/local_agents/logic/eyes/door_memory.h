#pragma once
// The sites whose sign-in door the owner opened ("familiar_eyes_opened_doors": "host|millis",
// one entry per host, in the order of opening). The authorized-sites pane lists and forgets them.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class PreferenceStore;

struct OpenedDoor {
    QString host;
    QDateTime openedAt;
    bool operator==(const OpenedDoor&) const = default;
};

// An entry split at its last "|": a non-empty host and an integer time; none otherwise.
std::optional<OpenedDoor> parseOpenedDoor(const QString& entry);

class SharedPreferencesDoorMemory {
public:
    explicit SharedPreferencesDoorMemory(PreferenceStore& prefs) : prefs_(prefs) {}
    void remember(const QString& host);
    // Newest first.
    QList<OpenedDoor> doors() const;
    void forget(const QString& host);

private:
    PreferenceStore& prefs_;
};
