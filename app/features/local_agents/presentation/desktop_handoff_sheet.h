#pragma once
// The continue-on-desktop sheet: agents on the user's own computer connect through the desktop
// program, so the sheet names the services that can, offers the download address, and lets the
// user continue with a connect code instead. Whether it was ever seen is kept in
// "agent_desktop_handoff_seen".
//
//   std::optional<bool> go = co_await showAgentDesktopHandoffSheet(this, downloadUrl);
//   co_await DesktopHandoffPrefs(prefs).markSeen();

#include "platform/async/task.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class PreferenceStore;

class DesktopHandoffPrefs {
public:
    static constexpr const char* kSeenKey = "agent_desktop_handoff_seen";

    explicit DesktopHandoffPrefs(std::shared_ptr<PreferenceStore> prefs) : prefs_(std::move(prefs)) {}
    // False when absent; true when the store cannot be read, so a broken store does not nag.
    Task<bool> readSeen() const;
    // A failure is ignored.
    Task<void> markSeen() const;

private:
    std::shared_ptr<PreferenceStore> prefs_;
};

// The address without its scheme, a leading "www." and trailing slashes.
QString desktopHandoffPrettyUrl(const QString& url);

struct DesktopHandoffRun {
    QString text;
    bool link = false;
    bool operator==(const DesktopHandoffRun&) const = default;
};
// The label in runs: the short address in the link style, the rest plain; empty runs left out.
QList<DesktopHandoffRun> desktopHandoffDownloadRuns(const QString& label, const QString& shortUrl);

class DesktopHandoffSheet : public QWidget {
    Q_OBJECT
public:
    // Without a download address the sheet has no download button.
    explicit DesktopHandoffSheet(QString downloadUrl, QWidget* parent = nullptr);
    bool hasDownload() const { return !downloadUrl_.isEmpty(); }
    void continueWithCode();
    void download();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString downloadUrl_;
};

// True when the user chose to continue, none when the sheet was dismissed.
Task<std::optional<bool>> showAgentDesktopHandoffSheet(QWidget* context, QString downloadUrl);
