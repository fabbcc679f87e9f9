#pragma once
// Secondary pages on the desktop open as a sheet centred over the window: a rounded card with
// a thin title bar (round close light, centred title, action icons) over its own page stack.
// A pushed page turns the close light into the back dot; Esc goes back one page, then closes.
// Pages reach the bar through DesktopModalScope::controllerOf (none in an adaptive sheet).
//
//   QVariant v = co_await DesktopModalSheet::show(this, page, title, {.size = DesktopModalSize::compact});

#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

class ModalRoute;
class QStackedLayout;

enum class DesktopModalSize { standard, compact, square };
// "DesktopModalSize.standard".
QString kitEnumName(DesktopModalSize size);
QSize desktopModalMaxSize(DesktopModalSize size);

namespace ModalSheetLook {
inline constexpr int kRadius = 16;
inline constexpr int kChromeHeight = 28;
inline constexpr int kChromeGap = 8;
inline constexpr int kLight = 12;
inline constexpr int kTapArea = 24;
inline constexpr QRgb kCloseRed = 0xFFFF5F57;
inline constexpr QRgb kCloseGlyph = 0xFF6E0700;
inline constexpr int kActionIcon = 16;
} // namespace ModalSheetLook

// The title and the title-bar actions of one sheet.
class ModalChromeController : public QObject {
    Q_OBJECT
public:
    explicit ModalChromeController(QString title, QObject* parent = nullptr) : QObject(parent), title_(std::move(title)) {}

    const QString& title() const { return title_; }
    void setTitle(QString title);
    // None or empty: no actions. The bar takes the widgets; replaced ones are hidden, not deleted,
    // so that a sub-page can put them back.
    const std::optional<QList<QWidget*>>& actions() const { return actions_; }
    void setActions(std::optional<QList<QWidget*>> actions);

signals:
    void titleChanged();
    void actionsChanged();

private:
    QString title_;
    std::optional<QList<QWidget*>> actions_;
};

// The sheet's own page stack; the first page is the sheet's content.
class ModalPageStack : public QWidget, public AppPageStack {
    Q_OBJECT
public:
    explicit ModalPageStack(QWidget* first, QWidget* parent = nullptr);
    ~ModalPageStack() override;

    bool canPop() const { return pages_.size() > 1; }
    int depth() const { return static_cast<int>(pages_.size()); }
    QWidget* top() const { return pages_.isEmpty() ? nullptr : pages_.last().page.data(); }
    // Completes with the value the page is popped with (none when the stack goes first).
    Task<QVariant> push(QWidget* page);
    bool pop(QVariant result = {});
    bool maybePop() override { return pop(); }
    QSize sizeHint() const override;

signals:
    void depthChanged(bool canPop);

private:
    struct Entry {
        QPointer<QWidget> page;
        Completer<QVariant> done;
    };
    QStackedLayout* layout_;
    QList<Entry> pages_;
};

// The close light and the back dot: one focusable button with two faces.
class ModalCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ModalCloseButton(QWidget* parent = nullptr);
    bool backFace() const { return back_; }
    void setBackFace(bool back);
    // 0 at rest, 1 hovered; the glyph and the back dot's colour follow it over 150 ms.
    double hoverProgress() const { return hoverFade_.value(); }
    QSize sizeHint() const override { return {ModalSheetLook::kTapArea, ModalSheetLook::kTapArea}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool back_ = false;
    KitTween hoverFade_{[this] { update(); }};
};

// A 24-square icon button for the sheet's title bar.
class ModalChromeActionButton : public QAbstractButton {
    Q_OBJECT
public:
    ModalChromeActionButton(QIcon icon, QString label, std::function<void()> onTap, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {ModalSheetLook::kTapArea, ModalSheetLook::kTapArea}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
};

// The sheet's card: chrome row and page stack (or the single page of an adaptive sheet).
class DesktopModalSheet : public QWidget {
    Q_OBJECT
public:
    struct Options {
        DesktopModalSize size = DesktopModalSize::standard;
        bool adaptiveHeight = false;
    };
    // Opens the sheet above context's window; completes with the value it closes with, or none.
    static Task<QVariant> show(QWidget* context, QWidget* content, QString title, Options options);
    static Task<QVariant> show(QWidget* context, QWidget* content, QString title) { return show(context, content, std::move(title), Options{}); }
    // The sheet around w, or none.
    static DesktopModalSheet* of(const QWidget* w);
    // The open sheets of a window, bottom first (tests and the gallery).
    static QList<DesktopModalSheet*> openIn(const QWidget* window);

    bool adaptive() const { return options_.adaptiveHeight; }
    ModalChromeController* controller() const { return controller_; }
    ModalPageStack* stack() const { return stack_; }
    ModalCloseButton* closeButton() const { return close_; }
    QWidget* chrome() const { return chrome_; }
    QWidget* titleLabel() const { return title_; }
    ModalRoute* route() const { return route_; }
    void closeWith(QVariant result = {});

    QSize sizeHint() const override;
    QSize maximumSizeHintFor(QSize window) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    DesktopModalSheet(QWidget* content, QString title, Options options);
    void goBackOrClose();
    void syncChrome();
    void layoutChrome();
    bool eventFilter(QObject* watched, QEvent* event) override;

    Options options_;
    ModalChromeController* controller_;
    ModalPageStack* stack_ = nullptr;
    QWidget* single_ = nullptr;
    QWidget* chrome_;
    QWidget* title_;
    ModalCloseButton* close_;
    QWidget* actionsBox_;
    ModalRoute* route_ = nullptr;
};

namespace DesktopModalScope {
// The fixed sheet around w, or none (also inside an adaptive sheet).
DesktopModalSheet* of(const QWidget* w);
ModalChromeController* controllerOf(const QWidget* w);
} // namespace DesktopModalScope
