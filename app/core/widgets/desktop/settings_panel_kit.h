#pragma once
// The building blocks of the desktop settings-style panes: a scrolling scaffold with a header,
// section titles and cards of rows (information, action, switch, choice from a pop-up menu),
// foot notes, and the footer bar of a modal sheet. Rows are rebuilt by their owner when the
// value they show changes; none keeps the value itself.
//
//   auto* card = new PanelCard({
//       new PanelInfoRow({.label = l10n.profileId(), .value = id, .copyText = id}),
//       new PanelRowDivider(),
//       new PanelToggleRow({.title = l10n.notify(), .value = on, .onChanged = [=](bool v) { set(v); }}),
//   });

#include "platform/time/clock.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AckSwap;
class AppPalette;
class AppSwitch;
class DesktopRowInk;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace PanelLook {
inline constexpr int kCardRadius = 12;
inline constexpr double kBorder = 0.5;
inline constexpr int kSectionIndent = 16;
inline constexpr int kRowPaddingH = 12;
inline constexpr int kRowPaddingV = 10;
inline constexpr int kLabelGap = 16;
inline constexpr int kTrailingGap = 8;
inline constexpr int kGlyphSize = 16;
inline constexpr int kIconBox = 20;
inline constexpr int kIconGap = 12;
inline constexpr double kSwitchScale = 0.8;
inline constexpr int kLongPressMs = 500;
inline constexpr int kPopupButtonHeight = 28;
inline constexpr int kPopupButtonRadius = 8;
inline constexpr double kDisabledOpacity = 0.5;
inline constexpr int kDividerIndent = 16;
inline constexpr int kHeaderGap = 16;
} // namespace PanelLook

// The small glyphs the rows draw: copy, check, chevron, unfold, information.
enum class PanelGlyphKind { copy, check, chevronRight, unfold, info };

class PanelGlyph : public QWidget {
    Q_OBJECT
public:
    // The colour is the role's in the theme where the glyph is drawn.
    PanelGlyph(PanelGlyphKind kind, QColor (*role)(const AppPalette&), int size = PanelLook::kGlyphSize,
               QWidget* parent = nullptr);
    PanelGlyphKind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelGlyphKind kind_;
    QColor (*role_)(const AppPalette&);
};

// The copy glyph, turned into the check mark while acknowledged.
class CopyAckGlyph : public PanelGlyph {
    Q_OBJECT
public:
    explicit CopyAckGlyph(bool acknowledged, int size = PanelLook::kGlyphSize, QWidget* parent = nullptr);
    static QColor checkColor(const AppPalette&);
    bool acknowledged() const { return kind() == PanelGlyphKind::check; }
};

class PanelScaffold : public QWidget {
    Q_OBJECT
public:
    PanelScaffold(QWidget* header, QList<QWidget*> children, QWidget* bottomAction = nullptr, QWidget* parent = nullptr);
    // The fixed bar under the list, or none without a bottom action.
    QWidget* bottomBar() const { return bottomBar_; }
    QScrollArea* scroll() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* scroll_ = nullptr;
    QWidget* bottomBar_ = nullptr;
};

class PanelHeader : public QWidget {
    Q_OBJECT
public:
    explicit PanelHeader(QString title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

class PanelSectionTitle : public QWidget {
    Q_OBJECT
public:
    explicit PanelSectionTitle(QString text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* label_;
};

class PanelCard : public QWidget {
    Q_OBJECT
public:
    explicit PanelCard(QList<QWidget*> children, bool filled = true, QWidget* parent = nullptr);
    bool filled() const { return filled_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool filled_;
};

// A thin line between the rows of a card, starting at its left indent.
class PanelRowDivider : public QWidget {
    Q_OBJECT
public:
    explicit PanelRowDivider(int indent = PanelLook::kDividerIndent, QWidget* parent = nullptr);
    int indent() const { return indent_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int indent_;
};

struct PanelInfoRowOptions {
    QString label;
    QString value;
    std::function<void()> onTap;
    QIcon icon;
    // Set: the row copies it and acknowledges a successful copy; onTap and icon are ignored.
    std::optional<QString> copyText;
    std::optional<QColor> valueColor;
    bool monospace = false;
};

class PanelInfoRow : public QWidget {
    Q_OBJECT
public:
    explicit PanelInfoRow(PanelInfoRowOptions options, QWidget* parent = nullptr);

    DesktopRowInk* ink() const { return ink_; }
    // The acknowledgement of a copy row, or none.
    AckSwap* ackSwap() const { return swap_; }
    bool acknowledged() const;
    QString valueText() const;

private:
    QWidget* build(bool acknowledged);
    void copy();

    PanelInfoRowOptions options_;
    DesktopRowInk* ink_ = nullptr;
    AckSwap* swap_ = nullptr;
    QLabel* value_ = nullptr;
};

// The icon at the start of a row: the glyph centred in the rows' icon box.
QLabel* panelRowIcon(const QIcon& icon, QWidget* parent);

struct PanelActionRowOptions {
    QIcon icon;
    QString title;
    QString subtitle;
    std::function<void()> onTap;
    bool danger = false;
    bool showChevron = true;
};

class PanelActionRow : public QWidget {
    Q_OBJECT
public:
    explicit PanelActionRow(PanelActionRowOptions options, QWidget* parent = nullptr);
    DesktopRowInk* ink() const { return ink_; }
    QLabel* titleLabel() const { return title_; }

private:
    DesktopRowInk* ink_ = nullptr;
    QLabel* title_ = nullptr;
};

struct PanelToggleRowOptions {
    QString title;
    QString subtitle;
    bool value = false;
    std::function<void(bool)> onChanged;
    bool busy = false;
};

class PanelToggleRow : public QWidget {
    Q_OBJECT
public:
    explicit PanelToggleRow(PanelToggleRowOptions options, QWidget* parent = nullptr);
    DesktopRowInk* ink() const { return ink_; }
    AppSwitch* toggle() const { return switch_; }

private:
    DesktopRowInk* ink_ = nullptr;
    AppSwitch* switch_ = nullptr;
};

struct PanelPopupOption {
    QString value;
    QString label;
};

// The compact value button of a pop-up row: the label and an unfold glyph in a bordered box.
class PanelPopupButton : public QWidget {
    Q_OBJECT
public:
    PanelPopupButton(QString label, bool muted, bool monospace, int width, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    bool muted() const { return muted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    bool muted_;
};

// A row shell: the label taking the width, then the trailing control; at half opacity and
// without an action while disabled.
class PanelPopupShell : public QWidget {
    Q_OBJECT
public:
    PanelPopupShell(QString label, QWidget* trailing, std::function<void()> onTap, bool disabled = false,
                    QWidget* parent = nullptr);
    DesktopRowInk* ink() const { return ink_; }
    bool disabled() const { return disabled_; }
    // The opacity the content is drawn at.
    double contentOpacity() const;

private:
    DesktopRowInk* ink_ = nullptr;
    bool disabled_;
};

// The label of the first option whose value is value, else value itself.
QString panelPopupCurrentLabel(const QList<PanelPopupOption>& options, const QString& value);

struct PanelPopupRowOptions {
    QString label;
    QList<PanelPopupOption> options;
    QString value;
    bool muted = false;
    std::function<void(const QString&)> onChanged;
    bool disabled = false;
    int buttonWidth = 200;
};

class PanelPopupRow : public QWidget {
    Q_OBJECT
public:
    explicit PanelPopupRow(PanelPopupRowOptions options, QWidget* parent = nullptr);
    PanelPopupShell* shell() const { return shell_; }
    PanelPopupButton* button() const { return button_; }
    // Opens the choices under the value button; nothing when the button is not shown.
    void open();

private:
    PanelPopupRowOptions options_;
    PanelPopupShell* shell_ = nullptr;
    QPointer<PanelPopupButton> button_;
};

class PanelFootNote : public QWidget {
    Q_OBJECT
public:
    explicit PanelFootNote(QString text, QWidget* parent = nullptr);
};

// A label and, under it, a borderless text field; the owner reads the text when it saves.
class PanelEditableRow : public QWidget {
    Q_OBJECT
public:
    PanelEditableRow(QString label, QString text, QString hint, int maxLines = 1, std::optional<int> maxLength = {},
                     QWidget* parent = nullptr);
    QString text() const;
    bool multiLine() const { return multi_ != nullptr; }
    QWidget* field() const;

private:
    class QLineEdit* single_ = nullptr;
    class QPlainTextEdit* multi_ = nullptr;
    std::optional<int> maxLength_;
};

struct InfoValueRowOptions {
    QString label;
    QString value;
    std::function<void()> onTap;
    // Set: a tap or a long press copies it and acknowledges a successful copy.
    std::optional<QString> copyText;
    int maxLines = 1;
    QWidget* valueWidget = nullptr;
};

// A label and its value; it reacts to the pointer only when it has something to do.
class InfoValueRow : public QWidget {
    Q_OBJECT
public:
    explicit InfoValueRow(InfoValueRowOptions options, QWidget* parent = nullptr);
    bool interactive() const;
    bool acknowledged() const;
    AckSwap* ackSwap() const { return swap_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* build(bool acknowledged);
    void copyValue();

    InfoValueRowOptions options_;
    bool pressed_ = false;
    bool longPressed_ = false;
    TimerHandle longPress_;
    // Moved into each rebuilt content, so it outlives the one it leaves.
    QPointer<QWidget> valueWidget_;
    AckSwap* swap_ = nullptr;
};

// A navigation row: icon, title, an unread dot when asked, a chevron; on the desktop it shows
// hover and keyboard focus with the row highlight.
class SettingsMenuRow : public QWidget {
    Q_OBJECT
public:
    SettingsMenuRow(QIcon icon, QString title, std::function<void()> onTap, bool showDot = false, bool desktop = true,
                    QWidget* parent = nullptr);
    DesktopRowInk* ink() const { return ink_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> onTap_;
    DesktopRowInk* ink_ = nullptr;
    bool desktop_;
};

// Rows stacked on the surface colour.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    explicit SectionCard(QList<QWidget*> children, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bottom bar of a sheet: further controls at the left, the main control at the right end.
class DesktopModalFooter : public QWidget {
    Q_OBJECT
public:
    DesktopModalFooter(QWidget* main, QList<QWidget*> leading = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
