/*
 * Builds the consent dialog for an incoming history request and binds it, with the sync monitor,
 * to the providers the logic layer reads. The asker looks up the window for each question and
 * hands back a closer. The two buttons and that closer share one answered flag, so the answer
 * callback runs at most once per dialog.
 */
#include "app/features/history_sync/presentation/history_sync_screens.h"

#include "app/core/providers/sync_activity.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "app/features/history_sync/presentation/sync_monitor.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/widgets/modal_route.h"

#include <QPointer>

std::function<void()> askHistorySyncConsent(QWidget* context, const HistorySyncConsentQuestion& question,
                                            std::function<void(bool)> answer)
{
    const AppLocalizations& l10n = appL10n();
    auto* frame = new AppDialogFrame(context);
    frame->setObjectName(QStringLiteral("history-sync-consent"));
    frame->setTitle(l10n.historySyncConsentTitle());
    const QString device = devicePlatformLabel(question.device.platform) + QStringLiteral(" · ") + question.device.deviceId;
    frame->addMessage(l10n.historySyncConsentBody(device));
    if (question.plaintext) frame->addMessage(l10n.historySyncConsentPlaintext());
    // The button callbacks are made before the route exists, so they share this slot, which is
    // filled once the dialog is open. Its QPointer turns null when the route is destroyed, and
    // closing is then skipped.
    auto slot = std::make_shared<QPointer<ModalRoute>>();
    auto answered = std::make_shared<bool>(false);
    auto reply = [slot, answered, answer](bool allowed) {
        return [slot, answered, answer, allowed] {
            if (*answered) return;
            *answered = true;
            debugPrint(std::string("[history_sync] consent ") + (allowed ? "allowed" : "declined"));
            answer(allowed);
            if (*slot) (*slot)->close(allowed);
        };
    };
    const QString decline = l10n.historySyncConsentDecline();
    const QString allow = l10n.historySyncConsentAllow();
    frame->setActions({{decline, [=](bool full) { return AppButton::neutral(decline, reply(false), {.fullWidth = full}); }},
                       {allow, [=](bool full) {
                            return AppButton::primary(allow, reply(true), {.size = AppButtonSize::medium, .fullWidth = full});
                        }}});
    ModalRoute* route = openAppDialog(context, frame, false);
    *slot = route;
    // The line a user's report (and a test) shows the question was put.
    debugPrint("[history_sync] consent asked for device " + question.device.deviceId);
    // Withdrawing marks the question as answered without calling the callback: the asker gets no
    // reply from a question it closed itself.
    return [slot, answered] {
        *answered = true;
        if (*slot) (*slot)->close(false);
    };
}

std::vector<ProviderOverride> historySyncScreenBindings(std::function<QWidget*()> window)
{
    return {
        historySyncConsentAskerProvider.overrideWithValue(HistorySyncConsentAsker(
            [window](HistorySyncConsentQuestion question, std::function<void(bool)> answer) -> std::function<void()> {
                QWidget* context = window();
                // With no window to ask over, the request is declined at once and the returned
                // closer is an empty std::function, which must be tested before it is called.
                if (!context) {
                    answer(false);
                    return {};
                }
                return askHistorySyncConsent(context, question, std::move(answer));
            })),
        syncMonitorOpenerProvider.overrideWith([](Ref& ref) {
            // The opener keeps a plain pointer, so the container has to outlive it.
            ProviderContainer* scope = &ref.container();
            return SyncMonitorOpener([scope](QWidget* context) { openSyncMonitor(*scope, context); });
        }),
    };
}
