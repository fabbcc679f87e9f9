#pragma once
// The sites the owner signed in to through a local agent's sign-in door, newest first with the
// day each was opened. Revoking signs the agent's browser out of the site, then forgets it.

#ifndef Q_MOC_RUN
#include "app/features/local_agents/logic/eyes/door_memory.h"
#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"
#include "platform/async/task.h"
#endif

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class PreferenceStore;
class QVBoxLayout;

// "today", "yesterday" or month/day by the calendar dates of now and the opening.
QString openedDoorLabel(const QDateTime& openedAt, const QDateTime& now);


class AuthorizedSitesPane : public QWidget {
    Q_OBJECT
public:
    using ClearSite = std::function<Task<bool>(QString host)>;

    explicit AuthorizedSitesPane(std::shared_ptr<PreferenceStore> prefs, ClearSite clearSite = miniBrowserClearSite,
                                 QWidget* parent = nullptr);

    const QList<OpenedDoor>& doors() const { return doors_; }
    Task<void> revoke(OpenedDoor door);

private:
    void rebuild();

    std::shared_ptr<PreferenceStore> prefs_;
    SharedPreferencesDoorMemory memory_;
    ClearSite clearSite_;
    QList<OpenedDoor> doors_;
    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> body_;
};
