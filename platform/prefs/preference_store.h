#pragma once
// The key-value preference store: settings under plain text keys, kept in an INI file through
// QSettings. Every operation completes at once; a write is on disk when it returns.
//
//   PreferenceStore prefs;                                    // the application's own file
//   prefs.setBool("e2ee_beta_enabled", true);
//   bool on = prefs.getBool("e2ee_beta_enabled").value_or(false);
//   QString key = PreferenceStore::userKey("chat_pinned_ids:", userId);
//   prefs.setStringList(key, ids);
//
// Values keep their type across restarts: each value is stored as one JSON value (text, integer,
// floating-point number, boolean or array of texts), so 3 stays an integer and 3.0 a double.
// Reading a key as another type raises PreferenceTypeError. An entry that is not such a JSON
// value reads as absent, so a damaged file reads as empty (or as its intact entries only), and
// so does a file that cannot be read. A failed write raises PreferenceStoreError and leaves the
// value as it was. The file is private to the user (0600).
//
// Use from one thread; several stores on the same file share one view of it.

#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

class PreferenceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored value read as the wrong type.
class PreferenceTypeError : public PreferenceStoreError {
public:
    using PreferenceStoreError::PreferenceStoreError;
};

class PreferenceStore {
public:
    // The file under the user's configuration folder: <config>/Halvorn/Halvorn/preferences.ini.
    static QString defaultFilePath();

    explicit PreferenceStore(QString filePath = defaultFilePath());

    // The key of a per-user setting: `key` (which ends in ":" or "_") followed by the user id.
    static QString userKey(const QString& key, const QString& userId);

    const QString& filePath() const { return filePath_; }

    std::optional<QString> getString(const QString& key) const;
    std::optional<int64_t> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    // A text value that holds a JSON document, parsed. Absent when the key is missing or empty, is
    // not a text, or does not parse: callers keep their defaults rather than fail on a damaged entry.
    std::optional<Json> getJsonText(const QString& key) const;

    bool containsKey(const QString& key) const;
    QStringList keys() const;

    void setString(const QString& key, const QString& value);
    void setInt(const QString& key, int64_t value);
    void setBool(const QString& key, bool value);
    // Only finite numbers can be stored.
    void setDouble(const QString& key, double value);
    void setStringList(const QString& key, const QStringList& value);

    // Removing a missing key is not an error.
    void remove(const QString& key);

private:
    // A fresh QSettings per operation, so each write reports its own status.
    std::unique_ptr<QSettings> openSettings() const;
    std::optional<Json> readValue(const QString& key) const;
    void write(const QString& key, const std::optional<QString>& encoded);

    QString filePath_;
};
