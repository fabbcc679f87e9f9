#pragma once
// The shell route's frame and the contacts tab's list, registered with the router's pages.
//
//   addShellPages(pages, scope, hosted);

#include "app/features/shell/presentation/main_shell_desktop.h"

class RoutePages;

void addShellPages(RoutePages& pages, ProviderContainer& scope, ShellHosted hosted);

// The contacts tab's list until the contacts page exists: the friends by display name; a click
// selects the contact for the pane.
class ContactsListStandIn : public QWidget {
    Q_OBJECT
public:
    explicit ContactsListStandIn(ProviderContainer& scope, QWidget* parent = nullptr);
    int rowCount() const;
    void selectRow(int row);

private:
    void rebuild();

    ProviderContainer& scope_;
    class QListWidget* list_;
    QList<QString> ids_;
    ProviderSubscription sub_;
};
