#pragma once
// The order in which the signed-in user arranged the agents' cards on the mini-app tab: owner
// agent ids, empty while signed out. The provider loads it and loads it again whenever the
// signed-in user changes; the stored order stays for the next sign-in.
//
//   scope.read(zandelDesktopOrderProvider.notifier)->setOrder({"u-agent-2", "u-agent-1"});

#include "app/core/services/zandel/zandel_entry_store.h"
#include "platform/state/state.h"

#include <QStringList>

#include <functional>
#include <memory>

class ZandelDesktopOrder : public StateNotifier<QStringList> {
public:
    using UserIdFn = std::function<QString()>;
    ZandelDesktopOrder(std::shared_ptr<ZandelEntryStore> store, UserIdFn userId);

    void load();
    // Shown at once; written when signed in.
    void setOrder(const QStringList& order);

private:
    std::shared_ptr<ZandelEntryStore> store_;
    UserIdFn userId_;
};

extern const NotifierProvider<ZandelDesktopOrder> zandelDesktopOrderProvider;
