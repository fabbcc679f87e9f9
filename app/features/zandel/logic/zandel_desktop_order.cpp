/*
 * Publishes the saved card order as state, and writes a changed order back under the user id of
 * that moment, which load() and setOrder() ask for afresh.
 */
#include "app/features/zandel/logic/zandel_desktop_order.h"

#include "app/core/providers/auth_provider.h"

ZandelDesktopOrder::ZandelDesktopOrder(std::shared_ptr<ZandelEntryStore> store, UserIdFn userId)
    : StateNotifier(QStringList{}), store_(std::move(store)), userId_(std::move(userId))
{
}

void ZandelDesktopOrder::load()
{
    const QString user = userId_ ? userId_() : QString();
    setState(user.isEmpty() ? QStringList{} : store_->loadDesktopAgentOrder(user));
}

void ZandelDesktopOrder::setOrder(const QStringList& order)
{
    setState(order);
    const QString user = userId_ ? userId_() : QString();
    if (!user.isEmpty()) store_->saveDesktopAgentOrder(user, order);
}

const NotifierProvider<ZandelDesktopOrder> zandelDesktopOrderProvider{"zandelDesktopOrder", [](Ref& ref) {
    const Ref self = ref;
    // The notifier is shared and may outlive the provider's ref; once that is unmounted, the empty
    // id makes load() and setOrder() act as signed out.
    auto userId = [self] { return self.mounted() ? self.read(authUserIdProvider) : QString(); };
    auto order = std::make_shared<ZandelDesktopOrder>(ref.read(zandelEntryStoreProvider), userId);
    order->load();
    // Held weakly, so the listener does not keep the notifier alive.
    std::weak_ptr<ZandelDesktopOrder> weak = order;
    ref.listen(authUserIdProvider, [weak](const QString&) {
        if (auto o = weak.lock()) o->load();
    });
    return order;
}};
