#pragma once
// The authors whose moments the signed-in user hides, kept on this computer per user under
// "moment_ignored_ids:" + user id as a string list, beside the un-hidings the service has not
// yet accepted ("moment_ignored_ids_remove_pending:" + user id). Never fails: a failed load
// gives an empty set and a failed save is dropped, each with one "[moment_prefs]" line.

#include <QSet>
#include <QString>

#include <memory>

class PreferenceStore;

class MomentAuthorPrefs {
public:
    virtual ~MomentAuthorPrefs() = default;
    virtual QSet<QString> loadIgnored(const QString& userId) = 0;
    virtual void setIgnored(const QString& userId, const QSet<QString>& ids) = 0;
    virtual QSet<QString> loadPendingRemovals(const QString& userId) = 0;
    virtual void setPendingRemovals(const QString& userId, const QSet<QString>& ids) = 0;
};

class SharedPreferencesMomentAuthorPrefs final : public MomentAuthorPrefs {
public:
    static constexpr const char* kIgnoredKey = "moment_ignored_ids:";
    static constexpr const char* kPendingRemovalKey = "moment_ignored_ids_remove_pending:";

    explicit SharedPreferencesMomentAuthorPrefs(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    QSet<QString> loadIgnored(const QString& userId) override { return loadSet(kIgnoredKey, userId); }
    void setIgnored(const QString& userId, const QSet<QString>& ids) override { saveSet(kIgnoredKey, userId, ids); }
    QSet<QString> loadPendingRemovals(const QString& userId) override { return loadSet(kPendingRemovalKey, userId); }
    void setPendingRemovals(const QString& userId, const QSet<QString>& ids) override
    {
        saveSet(kPendingRemovalKey, userId, ids);
    }

private:
    QSet<QString> loadSet(const char* prefix, const QString& userId);
    void saveSet(const char* prefix, const QString& userId, const QSet<QString>& ids);
    std::shared_ptr<PreferenceStore> prefs_;
};
