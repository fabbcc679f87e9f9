#pragma once
// One list of actions for one object, shown either as a bottom action sheet or, on the desktop,
// as a context menu at the pointer. The sheet closes before the chosen action runs, so an
// action that opens a dialog does not stack it on the closing sheet.
//
//   co_await showAdaptiveActionMenu(this, {{.label = l10n.commonDelete(), .onTap = remove, .destructive = true}}, title);

#include "platform/async/task.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

struct AppSheetAction {
    QIcon icon;
    QString label;
    std::function<void()> onTap;
    bool destructive = false;
    // A check mark at the end of the row (the action sheet only).
    bool selected = false;
};

Task<void> showAppActionSheet(QWidget* context, QList<AppSheetAction> actions, std::optional<QString> title = std::nullopt);
Task<void> showAdaptiveActionMenu(QWidget* context, QList<AppSheetAction> actions, std::optional<QString> title = std::nullopt);

// The bottom sheet's card: the title line and one row per action, scrolling beyond 75 % of the window.
class AppActionSheet : public QWidget {
    Q_OBJECT
public:
    AppActionSheet(const QList<AppSheetAction>& actions, const std::optional<QString>& title, std::function<void(int)> choose,
                   QWidget* parent = nullptr);
    QList<QWidget*> rows() const { return rows_; }
    QScrollArea* scroller() const { return scroll_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QWidget*> rows_;
    QScrollArea* scroll_;
    QWidget* body_;
};

// The open action sheet of a window, or none (tests and the gallery).
AppActionSheet* openAppActionSheet(const QWidget* window);
