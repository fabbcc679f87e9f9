/*
 * Opens pages as modal sheets or as further pages of the sheet around the caller, and carries a
 * result back to whoever awaits them. The sheet lookup on the context widget decides which of the
 * two happens.
 */
#include "app/core/widgets/desktop/modal_navigation.h"

#include "platform/async/fire_and_forget.h"

#include <QPointer>

Task<QVariant> pushAsModal(QWidget* context, QWidget* page, PushAsModalOptions options)
{
    return DesktopModalSheet::show(context, page, std::move(options.title),
                                   {.size = options.size, .adaptiveHeight = options.adaptiveHeight});
}

Task<QVariant> pushModalSubPage(QWidget* context, QWidget* page, QString title, DesktopModalSize size)
{
    DesktopModalSheet* sheet = DesktopModalScope::of(context);
    if (!sheet) {
        PushAsModalOptions options{.title = std::move(title), .size = size};
        Task<QVariant> opened = pushAsModal(context, page, std::move(options));
        co_return co_await std::move(opened);
    }
    // The sheet can be destroyed while the pushed page is awaited, so the controller is held
    // weakly and checked again before the restore.
    QPointer<ModalChromeController> controller(sheet->controller());
    const QString earlierTitle = controller->title();
    const std::optional<QList<QWidget*>> earlierActions = controller->actions();
    controller->setTitle(std::move(title));
    controller->setActions(std::nullopt);
    QVariant result;
    std::exception_ptr failure;
    try {
        Task<QVariant> pushed = sheet->stack()->push(page);
        result = co_await std::move(pushed);
    } catch (...) {
        // Kept until the title and actions are back, then rethrown to the awaiting caller.
        failure = std::current_exception();
    }
    if (controller) {
        controller->setTitle(earlierTitle);
        controller->setActions(earlierActions);
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

void popModalResult(const QWidget* context, QVariant result)
{
    DesktopModalSheet* sheet = DesktopModalSheet::of(context);
    if (!sheet) return;
    // pop gets a copy because the result is still needed for closing the sheet when pop returns
    // false.
    if (sheet->stack() && sheet->stack()->pop(result)) return;
    sheet->closeWith(std::move(result));
}

void openAsModal(QWidget* context, QWidget* page, PushAsModalOptions options)
{
    // The task is a parameter, not a capture, so it lives in the coroutine's own frame after the
    // lambda object is gone.
    fireAndForget("modal.open", [](Task<QVariant> shown) -> Task<void> { co_await std::move(shown); }(pushAsModal(context, page, std::move(options))));
}
