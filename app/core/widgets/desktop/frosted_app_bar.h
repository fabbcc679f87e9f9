#pragma once
// The page bar of desktop pages and its buttons: a 44-tall bar (plus its bottom control) whose
// title never scales beyond 1.3, the 44-square icon action, the text action and the back button.
//
//   auto* bar = new FrostedAppBar({.title = new QLabel(title), .actions = {new AppBarActionIcon({...})}});

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class AppLoadingView;

namespace AppBarLook {
inline constexpr int kToolbarHeight = 44;
inline constexpr double kMaxTitleScale = 1.3;
inline constexpr int kActionSquare = 44;
inline constexpr int kActionGapAfter = 6;
inline constexpr int kActionIcon = 26;
inline constexpr int kActionSpinner = 20;
inline constexpr int kTextSpinner = 16;
inline constexpr int kBackIcon = 20;
} // namespace AppBarLook

class FrostedAppBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* title = nullptr;
        QWidget* leading = nullptr;
        QList<QWidget*> actions;
        bool centerTitle = false;
        std::optional<int> leadingWidth;
        // A control under the toolbar whose preferred height adds to the bar's.
        QWidget* bottom = nullptr;
    };
    explicit FrostedAppBar(Options options, QWidget* parent = nullptr);

    // 44 plus the bottom control's preferred height.
    int preferredHeight() const;
    QSize sizeHint() const override;
    QWidget* titleWidget() const { return options_.title; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeChildren();

    Options options_;
};

class AppBarActionIcon : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        std::function<void()> onTap;
        QString tooltip;
        bool busy = false;
        QWidget* iconControl = nullptr;
        // No hover or press feedback.
        bool plain = false;
        std::optional<QColor> color;
    };
    explicit AppBarActionIcon(Options options, QWidget* parent = nullptr);

    bool busy() const { return options_.busy; }
    void setBusy(bool busy);
    QSize sizeHint() const override { return {AppBarLook::kActionSquare + AppBarLook::kActionGapAfter, AppBarLook::kActionSquare}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Options options_;
    AppLoadingView* spinner_ = nullptr;
};

class AppBarTextAction : public QAbstractButton {
    Q_OBJECT
public:
    AppBarTextAction(QString label, std::function<void()> onTap, bool busy = false, QWidget* parent = nullptr);

    bool actionable() const { return onTap_ && !busy_; }
    bool busy() const { return busy_; }
    void setBusy(bool busy);
    QColor labelColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onTap_;
    bool busy_;
    AppLoadingView* spinner_;
};

// Runs onTap, or else closes the innermost page stack's top page when there is one to close.
class AppBackButton : public QAbstractButton {
    Q_OBJECT
public:
    AppBackButton(QIcon icon, std::function<void()> onTap = {}, QString tooltip = {}, std::optional<QColor> color = {},
                  QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon icon_;
    std::function<void()> onTap_;
    std::optional<QColor> color_;
};

// Implemented by page stacks (a sheet's inner pages): pops the top page unless it is the only one.
class AppPageStack {
public:
    virtual ~AppPageStack() = default;
    virtual bool maybePop() = 0;
    // The nearest stack above w, or none.
    static AppPageStack* nearest(const QWidget* w);
};
