/*
 * Shows the shortcut and the list of screenshot actions, and rebuilds its whole content from the
 * providers whenever either changes visibly. The rows hold no state that outlives a rebuild:
 * edits, deletions and moves go to the directives notifier, and the new list comes back through a
 * listener that calls render(). Recording a shortcut is a mode of the page, held in recording_, in
 * which the page takes key presses until a usable combination or Escape ends it. Because old
 * widgets are deleted later, they are marked stale in the meantime, and callbacks and coroutines
 * hold the page through a QPointer.
 */
#include "app/features/desktop/screenshot/presentation/snap_settings_desktop.h"

#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/core/services/screenshot/snap_hotkey.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/features/desktop/screenshot/logic/snap_directives_resolved.h"
#include "app/features/desktop/screenshot/presentation/snap_directive_editor.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/keyboard/key_cap.h"

#include <QGuiApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Also the unit that turns a drag's distance into a number of rows, so the rows must keep exactly
// this height.
constexpr int kRowHeight = 56;
constexpr int kHoverFadeMs = 150;

// Lets recordKey() wait while only Ctrl, Shift and the like are down, instead of taking one of
// them as the shortcut's final key.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

// The colour comes from the parent's palette when the label is made, so the parent must not be
// null and a later palette change needs a rebuild.
QLabel* mutedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(AppTextStyles::labelSmall().font());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppPaletteContext::palette(parent).textSecondary().name()));
    return label;
}

} // namespace

// One screenshot action: grip, name (with "Unavailable" when its agent is gone), where it
// goes, and the edit and delete buttons that fade in while the pointer is over the row.
class SnapDirectiveRow : public QWidget {
public:
    // The index is the row's place in the list at build time. A changed order makes render() build
    // new rows, so the number is not updated in place.
    SnapDirectiveRow(const ResolvedSnapDirective& row, int index, SnapSettingsDesktop* page)
        : QWidget(page), index_(index), page_(page), directive_(row.directive)
    {
        // directiveRows() finds the rows by this object name.
        setObjectName(QStringLiteral("snap-directive-row"));
        setProperty("directiveId", row.directive.id);
        setFixedHeight(kRowHeight);
        setMouseTracking(true);
        const AppLocalizations& l = appL10n();
        const AppPalette& palette = AppPaletteContext::palette(page);
        auto* content = new QWidget;
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        highlight_ = new DesktopRowHighlight(content, this);
        outer->addWidget(highlight_);
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(12, 0, 16, 0);
        layout->setSpacing(8);
        grip_ = new ReorderGrip(16, this);
        grip_->setObjectName(QStringLiteral("snap-directive-grip"));
        grip_->setCursor(Qt::OpenHandCursor);
        layout->addWidget(grip_);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* titleLine = new QHBoxLayout();
        titleLine->setSpacing(6);
        auto* name = new OneLineLabel(row.directive.name, this);
        name->setObjectName(QStringLiteral("snap-directive-name"));
        name->setStyleSheet(QStringLiteral("color: %1;").arg((row.valid() ? palette.textPrimary() : palette.textTertiary()).name()));
        titleLine->addWidget(name, 1);
        if (!row.valid()) {
            auto* badge = mutedLabel(l.screenshotDirectiveInvalid(), this);
            badge->setObjectName(QStringLiteral("snap-directive-invalid"));
            titleLine->addWidget(badge);
        }
        texts->addLayout(titleLine);
        // Starts as the text for a missing agent and is replaced when the agent is known: the
        // agent label, a space and the agent's name, then the caption in corner brackets if there
        // is one.
        QString detail = l.screenshotDirectiveInvalidDesc();
        if (row.valid()) {
            detail = l.screenshotDirectiveAgentLabel() + QLatin1Char(' ') + row.agentName;
            if (!row.directive.caption.isEmpty()) detail += QStringLiteral(" ·「") + row.directive.caption + QStringLiteral("」");
        }
        auto* second = new OneLineLabel(detail, this);
        second->setObjectName(QStringLiteral("snap-directive-detail"));
        second->setFont(AppTextStyles::labelSmall().font());
        second->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
        texts->addWidget(second);
        layout->addLayout(texts, 1);

        actions_ = new QWidget(this);
        actions_->setObjectName(QStringLiteral("snap-directive-actions"));
        auto* buttons = new QHBoxLayout(actions_);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(2);
        auto* edit = iconButton(QStringLiteral("snap-directive-edit"), QStringLiteral("✎"), l.commonEdit(), palette.textSecondary());
        auto* remove = iconButton(QStringLiteral("snap-directive-delete"), QStringLiteral("🗑"), l.commonDelete(), palette.danger());
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        // The handlers keep a guarded page pointer and their own copy of the action, so what they
        // start does not depend on this row, which a render() may delete while the editor or the
        // dialog is open.
        QPointer<SnapSettingsDesktop> held(page);
        const SnapDirective directive = row.directive;
        QObject::connect(edit, &QToolButton::clicked, this, [held, directive] {
            if (held) fireAndForget("snap.settings.edit", held->openEditor(directive));
        });
        QObject::connect(remove, &QToolButton::clicked, this, [held, directive] {
            if (held) fireAndForget("snap.settings.delete", held->confirmDelete(directive));
        });
        // Faded by opacity instead of hidden, so the buttons keep their space and the texts do not
        // shift on hover. A transparent button would still take clicks, hence the disabled state
        // as well.
        opacity_ = new QGraphicsOpacityEffect(actions_);
        opacity_->setOpacity(0.0);
        actions_->setGraphicsEffect(opacity_);
        actions_->setEnabled(false);
        fade_ = new QPropertyAnimation(opacity_, "opacity", this);
        fade_->setDuration(kHoverFadeMs);
        layout->addWidget(actions_);
    }

    QWidget* actions() const { return actions_; }

protected:
    void enterEvent(QEnterEvent*) override { setHovered(true); }
    void leaveEvent(QEvent*) override { setHovered(false); }
    // Only the grip starts a move; the row follows the pointer's rows when it is let go.
    void mousePressEvent(QMouseEvent* e) override
    {
        // The press arrives in row coordinates and is mapped into the grip's before the test. A
        // press elsewhere on the row leaves dragging_ false, so its release does nothing.
        if (e->button() != Qt::LeftButton || !grip_->rect().contains(grip_->mapFrom(this, e->position().toPoint()))) return;
        dragging_ = true;
        dragStartY_ = e->position().y();
        grip_->setCursor(Qt::ClosedHandCursor);
        highlight_->setHighlighted(true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (!dragging_) return;
        dragging_ = false;
        grip_->setCursor(Qt::OpenHandCursor);
        // The pointer may have left the row during the drag, in which case the highlight goes now.
        highlight_->setHighlighted(hovered_);
        // Rounds to the nearest whole row: 100 pixels down is 100 / 56 = 1.79, so 2 rows, while 20
        // pixels is 0.36, so the row stays. Upward moves come out negative.
        const int moved = int(std::lround((e->position().y() - dragStartY_) / kRowHeight));
        // Dragging above the top stops at the first place: three rows up from index 1 would be -2
        // and becomes 0.
        if (moved != 0) page_->dropRow(index_, std::max(0, index_ + moved));
    }

private:
    QToolButton* iconButton(const QString& name, const QString& glyph, const QString& tip, const QColor& colour)
    {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(glyph);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        button->setFixedSize(28, 28);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(colour.name()));
        return button;
    }
    void setHovered(bool on)
    {
        // Without a change there is nothing to animate; starting again would only restart the
        // fade.
        if (hovered_ == on) return;
        hovered_ = on;
        grip_->setHovered(on);
        // Inert unless the pointer is over the row.
        actions_->setEnabled(on);
        fade_->stop();
        // Starts from the opacity reached so far, so a pointer that leaves halfway through the
        // fade-in reverses it without a jump.
        fade_->setStartValue(opacity_->opacity());
        fade_->setEndValue(on ? 1.0 : 0.0);
        fade_->start();
        // A drag takes the pointer off the row, and the highlight must stay on the row being moved
        // until it is released.
        highlight_->setHighlighted(on || dragging_);
    }

    int index_;
    // A plain pointer: the row sits inside the page and is created and discarded by the page's
    // render().
    SnapSettingsDesktop* page_;
    SnapDirective directive_;
    DesktopRowHighlight* highlight_ = nullptr;
    ReorderGrip* grip_ = nullptr;
    QWidget* actions_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    bool hovered_ = false;
    bool dragging_ = false;
    // In the row's own coordinates, as is the release position; the row does not move during a
    // drag, so the two can be subtracted.
    double dragStartY_ = 0;
};

int snapVirtualKeyFor(int qtKey, const QString& cap)
{
    // A one-character cap decides alone, with no fallback to the Qt key. Cap "1" gives 49 even if
    // Shift made the event's key "!", and "a" gives 65, but a cap such as ";" gives 0. An empty
    // cap or a longer one such as "F5" goes on to the key tests below.
    if (cap.size() == 1) {
        const QChar c = cap.at(0).toUpper();
        const bool letterOrDigit = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        return letterOrDigit ? c.unicode() : 0;
    }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey; // 65..90
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey; // 48..57
    // Qt numbers the function keys in a row, so the offset from F1 carries over: F1 gives 112, F5
    // gives 116, F12 gives 123.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
    return 0;
}

int snapModifiersFor(Qt::KeyboardModifiers modifiers)
{
    // The bits add up, so Ctrl with Shift gives 2 | 4 = 6. Zero means no modifier is held, which
    // recordKey() does not accept.
    int bits = 0;
    if (modifiers & Qt::AltModifier) bits |= SnapModifier::alt;
    if (modifiers & Qt::ControlModifier) bits |= SnapModifier::ctrl;
    if (modifiers & Qt::ShiftModifier) bits |= SnapModifier::shift;
    if (modifiers & Qt::MetaModifier) bits |= SnapModifier::super;
    return bits;
}

SnapSettingsDesktop::SnapSettingsDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("snap-settings-page"));
    // The page itself holds the keyboard focus while a shortcut is recorded.
    setFocusPolicy(Qt::ClickFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroll area from taking the focus, which the page needs in order to see the
    // recorded keys.
    scroll->setFocusPolicy(Qt::NoFocus);
    body_ = new QWidget(scroll);
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(8);
    scroll->setWidget(body_);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    // A contact's presence changes the resolved list without changing a row: no rebuild then,
    // so a hovered row keeps its buttons.
    subs_.push_back(scope_.listen(resolvedSnapDirectivesProvider, [this](const QList<ResolvedSnapDirective>& rows) {
        if (rowsShownFor(rows) != shownRows_) render();
    }));
    // Unlike the list above, any notification about the shortcut rebuilds the page.
    subs_.push_back(scope_.listen(snapHotkeyProvider, [this](const SnapHotkey&) { render(); }));
    render();
    // Loaded after the first build, not during it.
    QPointer<SnapSettingsDesktop> self(this);
    // Queued, so it runs once control is back in the event loop. The final render() shows the
    // loaded state whether or not the listeners fired.
    QMetaObject::invokeMethod(this, [self] {
        if (!self) return;
        self->scope_.read(snapDirectivesProvider.notifier)->ensureLoaded();
        self->scope_.read(snapHotkeyProvider.notifier)->ensureLoaded();
        self->render();
    }, Qt::QueuedConnection);
}

SnapSettingsDesktop::~SnapSettingsDesktop() = default;

QString SnapSettingsDesktop::hotkeyText() const
{
    return hotkeyRow_ ? hotkeyRow_->valueText() : QString();
}

QList<QWidget*> SnapSettingsDesktop::directiveRows() const
{
    QList<QWidget*> rows;
    // Rows replaced by render() stay children until their deferred deletion, so a search straight
    // after a rebuild also finds the old ones; the stale mark filters them out.
    for (QWidget* w : body_->findChildren<QWidget*>(QStringLiteral("snap-directive-row")))
        if (!w->property("stale").toBool()) rows.push_back(w);
    // The search order is not a promise about the screen order, so the rows are sorted by their
    // height within the window. This needs a layout that has already been applied.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
    return rows;
}

// Reduces each row to the texts it displays plus its id, joined by a null character so that
// neighbouring fields cannot run together. A newline in the agent's place marks an invalid row,
// which sets it apart from a valid one whose agent name is empty. Order counts too: swapping two
// rows gives a different list.
QStringList SnapSettingsDesktop::rowsShownFor(const QList<ResolvedSnapDirective>& rows)
{
    QStringList shown;
    for (const ResolvedSnapDirective& r : rows)
        shown << QStringList{r.directive.id, r.directive.name, r.directive.caption, r.valid() ? r.agentName : QStringLiteral("\n")}.join(QChar(0));
    return shown;
}

void SnapSettingsDesktop::render()
{
    // Stored before building, so the listener compares the next notification with what is being
    // shown now.
    shownRows_ = rowsShownFor(scope_.read(resolvedSnapDirectivesProvider));
    // Empties the column until takeAt() returns null. A layout item does not own its widget, so
    // the two are disposed of separately.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The mark goes on the card and on its descendants, because directiveRows() looks at
            // the rows and not at the cards holding them.
            w->setProperty("stale", true);
            for (QWidget* child : w->findChildren<QWidget*>()) child->setProperty("stale", true);
            w->hide();
            // Not deleted on the spot, since render() can be running inside a click on one of
            // these widgets: a tap on the shortcut row leads here through startRecording().
            w->deleteLater();
        }
        delete item;
    }
    const AppLocalizations& l = appL10n();
    column_->addWidget(buildHotkeyCard());
    column_->addSpacing(8);
    column_->addWidget(new PanelSectionTitle(l.screenshotDirectives(), body_));
    column_->addWidget(buildDirectivesCard());
    auto* hint = new PanelFootNote(l.screenshotDirectivesHint(), body_);
    hint->setObjectName(QStringLiteral("snap-directives-hint"));
    column_->addWidget(hint);
    column_->addStretch(1);
}

QWidget* SnapSettingsDesktop::buildHotkeyCard()
{
    const AppLocalizations& l = appL10n();
    const SnapHotkey hotkey = scope_.read(snapHotkeyProvider);
    // While recording, the prompt takes the place of the shortcut; the stored one is untouched and
    // reappears if Escape ends the recording.
    const QString value = recording_ ? l.screenshotHotkeyRecording() : describeHotkey(hotkey.modifiers, hotkey.key);
    PanelInfoRowOptions options{.label = l.screenshotHotkey(), .value = value};
    QPointer<SnapSettingsDesktop> self(this);
    options.onTap = [self] {
        if (self) self->startRecording();
    };
    if (recording_) options.valueColor = AppPaletteContext::palette(this).warning();
    auto* row = new PanelInfoRow(options);
    row->setObjectName(QStringLiteral("snap-hotkey-row"));
    // Replaced on each render, as the previous row is on its way to deletion.
    hotkeyRow_ = row;
    return new PanelCard({row}, true, body_);
}

QWidget* SnapSettingsDesktop::buildDirectivesCard()
{
    const AppLocalizations& l = appL10n();
    const QList<ResolvedSnapDirective> rows = scope_.read(resolvedSnapDirectivesProvider);
    QList<QWidget*> children;
    if (rows.isEmpty()) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("snap-directive-empty"));
        auto* lines = new QVBoxLayout(empty);
        lines->setContentsMargins(PanelLook::kRowPaddingH + 4, 14, PanelLook::kRowPaddingH, 14);
        lines->setSpacing(4);
        lines->addWidget(new QLabel(l.screenshotDirectiveEmpty(), empty));
        auto* desc = mutedLabel(l.screenshotDirectiveEmptyDesc(), empty);
        desc->setWordWrap(true);
        lines->addWidget(desc);
        children << empty;
    } else {
        // The index given to the row is its place in the resolved list, and comes back as `from`
        // in dropRow().
        for (int i = 0; i < rows.size(); ++i) children << new SnapDirectiveRow(rows[i], i, this);
    }
    children << new PanelRowDivider();
    QPointer<SnapSettingsDesktop> self(this);
    auto* add = new PanelActionRow({.icon = {},
                                    .title = QStringLiteral("＋  ") + l.screenshotDirectiveAdd(),
                                    .onTap = [self] {
                                        if (self) fireAndForget("snap.settings.add", self->openEditor(std::nullopt));
                                    },
                                    .showChevron = false});
    add->setObjectName(QStringLiteral("snap-directive-add"));
    children << add;
    return new PanelCard(children, true, body_);
}

void SnapSettingsDesktop::startRecording()
{
    // Set before render(), which reads it to choose the prompt and its warning colour.
    recording_ = true;
    setFocus(Qt::MouseFocusReason);
    render();
}

bool SnapSettingsDesktop::event(QEvent* event)
{
    // While recording, the keys are the shortcut's, not the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride && recording_) {
        // Accepting the override tells Qt to deliver the key as an ordinary press instead of
        // firing a shortcut bound to it, so the press then reaches recordKey().
        event->accept();
        return true;
    }
    // Tab would move the focus away before the page saw it.
    if (event->type() == QEvent::KeyPress && recording_ && recordKey(static_cast<QKeyEvent*>(event))) return true;
    return QWidget::event(event);
}

void SnapSettingsDesktop::keyPressEvent(QKeyEvent* event)
{
    // Presses made during a recording were already taken in event(), so a key that arrives by that
    // way goes on to the base class.
    if (!recordKey(event)) QWidget::keyPressEvent(event);
}

// Returns true when the key was consumed, which is the case for any key while recording. Unusable
// keys are swallowed and the recording goes on. For Ctrl+Shift+1 the two modifier presses are
// passed over, then the last key, with cap "1", gives code 49 and modifiers 6, and the recording
// ends.
bool SnapSettingsDesktop::recordKey(QKeyEvent* event)
{
    if (!recording_) return false;
    const int key = event->key();
    // Tested before the modifiers, so Escape cancels whatever else is held and can never be part
    // of a shortcut.
    if (key == Qt::Key_Escape) {
        recording_ = false;
        render();
        return true;
    }
    if (isModifierKey(key)) return true;
    const int modifiers = snapModifiersFor(event->modifiers());
    // A global shortcut without a modifier would take a plain key away from typing, so a bare
    // letter is ignored and the page keeps waiting.
    if (modifiers == 0) return true;
    const int code = snapVirtualKeyFor(key, keyCapOf(event->nativeScanCode()));
    if (code == 0) return true;
    // Cleared before the shortcut is stored: storing it can notify the listener, whose render()
    // must already show the shortcut and not the prompt.
    recording_ = false;
    fireAndForget("snap.settings.hotkey", applyHotkey(modifiers, code));
    render();
    return true;
}

Task<void> SnapSettingsDesktop::applyHotkey(int modifiers, int key)
{
    QPointer<SnapSettingsDesktop> self(this);
    ProviderContainer* scope = &scope_;
    // Stored first, so the scope already holds the new shortcut when the configuration is sent. A
    // negative answer does not undo it; the page only warns.
    scope->read(snapHotkeyProvider.notifier)->set(modifiers, key);
    const bool taken = co_await pushSnapConfigure(*scope, appL10n());
    // Off X11 the runner cannot grab a key at all: naming another app would mislead.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // The page may have been closed during the wait, so `self` is checked before a message is
    // shown on it.
    if (!taken && self)
        showAppSnack(self, x11 ? appL10n().screenshotHotkeyConflict() : appL10n().screenshotHotkeyWayland(), AppSnackType::warning);
}

void SnapSettingsDesktop::dropRow(int from, int to)
{
    // Moves no widgets itself. The changed order returns through the resolved list's listener,
    // which rebuilds the rows with new indexes.
    scope_.read(snapDirectivesProvider.notifier)->reorder(from, to);
}

Task<void> SnapSettingsDesktop::openEditor(std::optional<SnapDirective> existing)
{
    auto* editor = new SnapDirectiveEditor(scope_, existing);
    // The editor writes to the notifier itself, so its result is not needed here; without an
    // existing action it opens as a form for a new one.
    co_await pushModalSubPage(this, editor, SnapDirectiveEditor::titleFor(existing), DesktopModalSize::compact);
}

Task<void> SnapSettingsDesktop::confirmDelete(SnapDirective directive)
{
    // Taken before the wait, like the by-value `directive`, so the code after the dialog uses
    // neither the page nor the row, both of which may be gone by then.
    ProviderContainer* scope = &scope_;
    const AppLocalizations& l = appL10n();
    const AppConfirmOptions destructive{.destructive = true};
    const bool confirmed = co_await showAppConfirmDialog(this, l.screenshotDirectiveDeleteConfirm(), directive.name,
                                                         l.commonDelete(), destructive);
    if (!confirmed) co_return;
    scope->read(snapDirectivesProvider.notifier)->remove(directive.id);
}
