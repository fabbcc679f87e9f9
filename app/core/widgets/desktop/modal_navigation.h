#pragma once
// The one way features open secondary pages: as a sheet over the window, as a further page
// inside the sheet they are in, and closing a sheet (or its top page) with a result.
//
//   const PushAsModalOptions options{.title = l10n.chatGroupCreateTitle()}; // named: see platform/async/task.h
//   QVariant created = co_await pushAsModal(this, new GroupCreatePage(...), options);
//   popModalResult(this, QVariant(groupId));

#include "app/core/widgets/desktop/desktop_modal_sheet.h"

struct PushAsModalOptions {
    QString title;
    DesktopModalSize size = DesktopModalSize::standard;
    bool adaptiveHeight = false;
};

Task<QVariant> pushAsModal(QWidget* context, QWidget* page, PushAsModalOptions options = {});
// The same for a page whose result nobody waits for.
void openAsModal(QWidget* context, QWidget* page, PushAsModalOptions options = {});

// Inside a sheet: pushes page on the sheet's stack with title and no actions, and puts the
// earlier title and actions back when it closes (unless the sheet went first). Outside a
// sheet: opens a new sheet.
Task<QVariant> pushModalSubPage(QWidget* context, QWidget* page, QString title, DesktopModalSize size = DesktopModalSize::standard);

// Pops the top page of context's sheet stack, or closes the sheet when it is the first page.
void popModalResult(const QWidget* context, QVariant result = {});
