/*
 * Ties the forward flow to a widget that can close at any await. pickForwardTargets turns the
 * candidates into picker entries, waits for the choice and resolves the chosen ids back into
 * targets; forwardHostFor packs that picker, the confirm dialog, snacks, the loader and the fetch
 * into callbacks. Those that touch the widget hold it through a QPointer and test it first. The
 * scope is kept as a plain pointer, so it must outlive the host.
 */
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"

#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/blocking_loader.h"
#include "app/core/widgets/shared/contact_picker_page.h"
#include "app/features/chat/presentation/composer/desktop_attach_confirm_dialog.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"

#include <QFileInfo>
#include <QPointer>

namespace {

AppSnackType forwardSnackType(ForwardNoticeKind kind)
{
    // info leaves the switch and meets the final return, which also serves a value outside the
    // listed ones.
    switch (kind) {
    case ForwardNoticeKind::success: return AppSnackType::success;
    case ForwardNoticeKind::warning: return AppSnackType::warning;
    case ForwardNoticeKind::error: return AppSnackType::error;
    case ForwardNoticeKind::info: break;
    }
    return AppSnackType::info;
}

} // namespace

Task<std::optional<QList<ForwardTarget>>> pickForwardTargets(QWidget* context, ProviderContainer& scope)
{
    const AppLocalizations& l10n = appL10n();
    QPointer<QWidget> guard(context);
    ForwardCandidates candidates = forwardPickerCandidates(scope);
    if (candidates.isEmpty()) {
        showAppSnack(context, l10n.forwardNoConversations(), AppSnackType::warning);
        co_return std::nullopt;
    }
    QList<PickerEntry> entries;
    for (const ForwardCandidateEntry& e : candidates.entries) entries << PickerEntry{e.id, e.title, e.avatarUrl, e.kind, {}};
    auto pickTask = ContactPickerPage::pick(context, scope,
                                            {.entries = entries,
                                             .title = l10n.forwardTo(),
                                             .sectionHeader = l10n.forwardSectionConversations(),
                                             .searchHint = l10n.forwardSearchConversations()});
    const std::optional<QList<PickerEntry>> chosen = co_await std::move(pickTask);
    // The widget may have gone while the picker was open, so the guard is read again after the
    // await.
    if (!chosen || chosen->isEmpty() || !guard) co_return std::nullopt;
    QStringList ids;
    for (const PickerEntry& e : *chosen) ids << e.id;
    // The failure callback captures the guard rather than context, because it can run after the
    // widget is destroyed.
    auto resolveTask = resolveForwardEntries(scope, candidates, ids, [guard] {
        if (guard) showAppSnack(guard, appL10n().forwardFailed(), AppSnackType::error);
    });
    co_return co_await std::move(resolveTask);
}

ForwardHost forwardHostFor(QWidget* context, ProviderContainer& scope)
{
    QPointer<QWidget> guard(context);
    ProviderContainer* container = &scope;
    // Copies of the loader callback share one message through the outer pointer; the inner
    // QPointer turns null by itself when the message is destroyed.
    auto status = std::make_shared<QPointer<LoaderMessage>>();
    ForwardHost host;
    host.mounted = [guard] { return !guard.isNull(); };
    host.pickTargets = [guard, container]() -> Task<std::optional<QList<ForwardTarget>>> {
        if (!guard) co_return std::nullopt;
        auto task = pickForwardTargets(guard, *container);
        co_return co_await std::move(task);
    };
    host.confirm = [guard, container](QStringList files, QString seed,
                                      std::optional<QString> mentionScope) -> Task<std::optional<ForwardConfirmResult>> {
        if (!guard) co_return std::nullopt;
        QList<PickedFile> picked;
        for (const QString& f : files) picked << PickedFile{f, QFileInfo(f).fileName(), QFileInfo(f).size()};
        // Bridges the dialog's callback to the coroutine, which sleeps at the co_await until the
        // lambda completes its copy of done; this relies on copies sharing one state.
        Completer<std::optional<ForwardConfirmResult>> done;
        DesktopAttachConfirmDialog::show(guard, picked, seed, [done](std::optional<AttachConfirmResult> r) mutable {
            if (!r) return done.complete(std::nullopt);
            ForwardConfirmResult out{r->caption, {}};
            for (const PickedFile& f : r->files) out.files << f.path;
            done.complete(std::move(out));
        }, container, std::move(mentionScope));
        co_return co_await done.future();
    };
    host.notify = [guard](ForwardNoticeKind kind, QString text) {
        if (guard) showAppSnack(guard, text, forwardSnackType(kind));
    };
    // Text shows or updates the loader, none hides it. The calls "a", "b", none create one
    // message, change it in place, then drop it.
    host.loader = [guard, status](std::optional<QString> text) {
        if (!guard) return;
        if (!text) {
            if (*status) {
                // deleteLater keeps the message alive until the event loop runs again; clearing
                // the pointer at once lets the next text build a fresh one.
                hideBlockingLoader(guard);
                (*status)->deleteLater();
                *status = nullptr;
            }
            return;
        }
        if (!*status) {
            *status = new LoaderMessage(*text, guard);
            showBlockingLoader(guard, *status);
        } else {
            (*status)->set(*text);
        }
    };
    host.fetch = [](QString url) { return fetchForwardBytes(std::move(url)); };
    return host;
}
