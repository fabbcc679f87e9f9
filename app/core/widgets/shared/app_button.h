#pragma once
// The one button of the application: eight kinds (the look) in three sizes (height, padding,
// text). It handles its disabled and loading looks, hover, press and focus feedback, and
// cross-fades its look when the kind, loading or disabled state changes. A button without a
// tap action, or while loading, is disabled and ignores taps.
//
//   auto* save = AppButton::primary(l10n.commonSave(), [this] { save(); }, {.size = AppButtonSize::medium});
//   auto* cancel = AppButton::neutral(l10n.commonCancel(), [this] { close(); });
//   save->setLoading(true);

#include "app/core/widgets/shared/kit_motion.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>

#include <functional>
#include <optional>

enum class AppButtonKind { primary, secondary, danger, ghost, neutral, tonal, ghostNeutral, dangerTinted };
enum class AppButtonSize { large, medium, small };

// "AppButtonKind.primary", "AppButtonSize.medium".
QString kitEnumName(AppButtonKind kind);
QString kitEnumName(AppButtonSize size);

// Options of the general constructor and of the named ones.
struct AppButtonOptions {
    AppButtonKind kind = AppButtonKind::primary;
    AppButtonSize size = AppButtonSize::medium;
    bool loading = false;
    QIcon leading;
    // Stretch to the offered width; none: only when large. Text-only kinds never stretch.
    std::optional<bool> fullWidth;
};
struct AppButtonPrimaryOptions {
    AppButtonSize size = AppButtonSize::large;
    bool loading = false;
    QIcon leading;
    std::optional<bool> fullWidth;
};
struct AppButtonSecondaryOptions {
    bool loading = false;
    AppButtonSize size = AppButtonSize::medium;
};
struct AppButtonWidthOptions {
    std::optional<bool> fullWidth;
};
struct AppButtonDangerTintedOptions {
    bool loading = false;
    AppButtonSize size = AppButtonSize::small;
};
struct AppButtonGhostOptions {
    QIcon leading;
    bool neutral = false; // ghostNeutral instead of ghost
    AppButtonSize size = AppButtonSize::medium;
};

class AppButton : public QAbstractButton {
    Q_OBJECT
public:
    using Options = AppButtonOptions;
    using PrimaryOptions = AppButtonPrimaryOptions;
    using SecondaryOptions = AppButtonSecondaryOptions;
    using WidthOptions = AppButtonWidthOptions;
    using DangerTintedOptions = AppButtonDangerTintedOptions;
    using GhostOptions = AppButtonGhostOptions;

    using OnTap = std::function<void()>;

    AppButton(QString label, OnTap onTap, Options options, QWidget* parent = nullptr);

    static AppButton* primary(QString label, OnTap onTap, PrimaryOptions options = {});
    static AppButton* secondary(QString label, OnTap onTap, SecondaryOptions options = {});
    static AppButton* neutral(QString label, OnTap onTap, WidthOptions options = {});
    static AppButton* danger(QString label, OnTap onTap, WidthOptions options = {});
    static AppButton* dangerTinted(QString label, OnTap onTap, DangerTintedOptions options = {});
    static AppButton* ghost(QString label, OnTap onTap, GhostOptions options = {});
    static AppButton* tonal(QString label, OnTap onTap);

    // The width that fits the widest label as a medium ghost button: label + 4 + 40.
    static int measureGhostLabelWidth(const QWidget* context, const QStringList& labels);

    AppButtonKind kind() const { return options_.kind; }
    AppButtonSize buttonSize() const { return options_.size; }
    bool loading() const { return options_.loading; }
    // No tap action, loading, or disabled by its caller or a disabled parent.
    bool disabledLook() const { return ownDisabled() || !isEnabled(); }
    bool stretches() const;
    // "{kind}_{loading}_{disabled}": a change of it cross-fades the look.
    QString stateKey() const;
    // 1 when the look has settled, below 1 during a cross-fade.
    double fadeProgress() const { return fade_.value(); }

    void setOnTap(OnTap onTap);
    void setLoading(bool loading);
    void setKind(AppButtonKind kind);
    void setFullWidth(std::optional<bool> fullWidth);

    // The colours the button draws with in its current state.
    struct Look {
        QColor background; // transparent for outlined and text-only kinds
        QColor foreground;
        QColor border;     // transparent without a border
        double borderWidth = 0;
        QColor overlay;    // hover, press or focus overlay; transparent when none
    };
    Look look() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What the button's own state disables: no tap action, or loading.
    bool ownDisabled() const { return !onTap_ || options_.loading; }
    void changeState(const std::function<void()>& change);
    void syncSpinner();
    void applySizePolicy();
    QFont labelFont() const;
    void paintLook(QPainter& painter, const Look& look, bool loading, double opacity) const;

    OnTap onTap_;
    Options options_;
    KitTween fade_;
    Look fadingFrom_;
    bool fadingFromLoading_ = false;
    TimerHandle spinner_;
};
