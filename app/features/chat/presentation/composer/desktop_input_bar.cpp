/*
 * Builds the input bar of one conversation: a text page, with its field, tray of staged files and
 * row of action icons, and a voice page stacked behind it. What the user does leaves through the
 * callbacks in cb_, and the owner answers through setters such as setCanSend, setStaged and
 * setZipProgress, which store the value and then refresh the parts that depend on it. The text
 * page has to be built before the action row is filled, because the row and its two trailing
 * buttons are created there. Work that waits on a task (paste, start of a recording, the emoji
 * picker) holds the bar through a QPointer, since the bar may be gone when the task resumes.
 */
#include "app/features/chat/presentation/composer/desktop_input_bar.h"

#include "app/core/services/screenshot/snap_hotkey.h"
#include "app/features/chat/presentation/composer/composer_swap_fade.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/downloads/sticker_suggestion.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/sticker_views.h"
#include "app/core/providers/sticker_collection_providers.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_palette.h"
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/motion_feedback.h"
#include "app/features/chat/presentation/composer/composer_attachment_tray.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kInputBarIconSide = 24;
constexpr int kInputBarMaxHeight = 240;
// Staged files put the tray above the field, so the bar may then grow 80 px taller than the plain
// limit.
constexpr int kInputBarMaxHeightStaged = 320;
constexpr int kInputBarVoiceMinHeight = 64;

// The level bars of a running recording: 2 px wide, level × 10 + 2 high within 2..12, each
// change of levels eased over 100 ms from the heights shown.
class RecordingLevelBars : public QWidget {
public:
    static constexpr int kChangeMs = 100;

    // Keeps a reference to the caller's array, not a copy, so retarget() sees the values written
    // there since; the array has to stay in place while the widget is in use. The tween begins at
    // 1.0, its finished state, so nothing moves before the first retarget().
    RecordingLevelBars(const std::array<double, DesktopInputBar::kLevelCount>& levels, QWidget* parent)
        : QWidget(parent), levels_(levels), change_([this] { update(); }, 1.0)
    {
        setObjectName(QStringLiteral("recording-level-bars"));
        // Each bar gets a slot of at least 5 px, 2 for the bar and 3 for the gap, and the tallest
        // bar of 12 px keeps 1 px free above and below.
        setMinimumSize(DesktopInputBar::kLevelCount * 5, 14);
        for (size_t i = 0; i < levels_.size(); ++i) from_[i] = to_[i] = targetHeight(i);
    }
    // The levels changed: the bars move to them from where they are now.
    void retarget()
    {
        for (size_t i = 0; i < levels_.size(); ++i) {
            // Reads the height now on screen before the target is replaced. A bar halfway from 4
            // to 12 shows 8, so with a new target of 6 it moves from 8 to 6 with no jump.
            from_[i] = shownHeight(static_cast<int>(i));
            to_[i] = targetHeight(i);
        }
        // Has to follow the loop: shownHeight() depends on the tween's value, and a reset before
        // it would make each bar start from its old from_ height.
        change_.set(0.0);
        change_.animateTo(1.0, kChangeMs);
        update();
    }
    // Linear blend: at 0 the bar has its from_ height, at 1 its to_ height.
    double shownHeight(int i) const { return from_[i] + (to_[i] - from_[i]) * change_.value(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = AppPaletteContext::palette(this).textSecondary();
        c.setAlphaF(0.45);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const double gap = double(width()) / levels_.size();
        for (size_t i = 0; i < levels_.size(); ++i) {
            const double h = shownHeight(static_cast<int>(i));
            // Centres the bar in its slot; the 1 taken off is half of the bar's 2 px width.
            p.drawRoundedRect(QRectF(gap * i + gap / 2 - 1, (height() - h) / 2, 2, h), 1, 1);
        }
    }

private:
    // A level of 0.5 gives 7 px and a level of 1.0 gives 12; the clamp keeps levels outside 0..1
    // within the drawable range.
    double targetHeight(size_t i) const { return std::clamp(levels_[i] * 10 + 2, 2.0, 12.0); }

    const std::array<double, DesktopInputBar::kLevelCount>& levels_;
    std::array<double, DesktopInputBar::kLevelCount> from_{};
    std::array<double, DesktopInputBar::kLevelCount> to_{};
    KitTween change_;
};

QToolButton* inputBarRoundButton(const QString& text, const QString& tooltip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tooltip);
    // The text of these buttons is a bare symbol, so the tooltip doubles as the name a screen
    // reader speaks.
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(36, 36);
    return b;
}

} // namespace

ComposerTextField::ComposerTextField(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("composer-field"));
    setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next control instead of writing a tab character into the message.
    setTabChangesFocus(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Runs fn at once when no input method composition is open, otherwise queues it for
// inputMethodEvent() to run once the composition ends. Text written in the middle of a composition
// would disturb the characters still being composed.
void ComposerTextField::writeAfterComposing(std::function<void()> fn)
{
    if (!composing()) fn();
    else afterComposing_.push_back(std::move(fn));
}

void ComposerTextField::insertAtCaret(const QString& text)
{
    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    // textCursor() hands out a copy, so it is set back to put the visible caret behind the
    // inserted text. A selection is replaced by the insertion.
    setTextCursor(cursor);
}

void ComposerTextField::keyPressEvent(QKeyEvent* e)
{
    // The decision needs the composing state, because a key such as Enter may belong to the input
    // method then. With no canSend hook set, sending counts as not possible.
    const ComposerKeyDecision d = decideComposerKey(*e, composing(), canSend && canSend(), onPickerKey);
    if (d.action == ComposerKeyAction::send) emit sendRequested();
    if (d.action == ComposerKeyAction::paste) emit pasteRequested();
    // Action and result are read separately: the action emits its signal, while a handled result
    // is what keeps the key from the base class, which would otherwise edit the text with it.
    if (d.result == ComposerKeyResult::handled) {
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent* e)
{
    // The base class goes first so that committed text is in the document before any queued write
    // lands behind it.
    QPlainTextEdit::inputMethodEvent(e);
    preedit_ = e->preeditString();
    if (composing()) return;
    // The queue is emptied before its functions run, so one that calls writeAfterComposing() again
    // doesn't change the vector being walked.
    for (auto& fn : std::exchange(afterComposing_, {})) fn();
}

void ComposerTextField::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = createStandardContextMenu();
    menu->addSeparator();
    QAction* pasteImage = menu->addAction(appL10n().chatPasteImage());
    pasteImage->setObjectName(QStringLiteral("composer-paste-image"));
    connect(pasteImage, &QAction::triggered, this, [this] { emit pasteImageRequested(); });
    // createStandardContextMenu() leaves the menu to its caller and popup() returns at once, so
    // the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

namespace {

// Files dragged over the field belong to the composer around it, which stages them.
bool composerFieldDragHasFiles(const QMimeData* mime)
{
    // A dragged web link has a URL too, but not a local one, so it stays an ordinary text drop for
    // the field.
    if (!mime) return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return true;
    return false;
}

} // namespace

void ComposerTextField::dragEnterEvent(QDragEnterEvent* e)
{
    if (composerFieldDragHasFiles(e->mimeData())) {
        e->ignore(); // it travels on to the composer
        return;
    }
    QPlainTextEdit::dragEnterEvent(e);
}

void ComposerTextField::dragMoveEvent(QDragMoveEvent* e)
{
    if (composerFieldDragHasFiles(e->mimeData())) {
        // Enter and move events are answered separately, so a file drag has to be refused in both
        // for the field not to claim it.
        e->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(e);
}

void ComposerTextField::dropEvent(QDropEvent* e)
{
    if (composerFieldDragHasFiles(e->mimeData())) {
        // Leaves the drop to the composer; the base class would treat the files as text for the
        // message.
        e->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(e);
}

void ComposerTextField::insertFromMimeData(const QMimeData* source)
{
    if (!source) return;
    // A paste of the clipboard goes through the bar, which stages copied files and images
    // first; a drop (or the selection's middle click) brings its own text.
    if (source == QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)) {
        // The bar answers with handlePaste(), whose text fallback writes through insertAtCaret()
        // and not through this method, so the request doesn't come round again.
        emit pasteRequested();
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

ComposerActionIcon::ComposerActionIcon(ComposerGlyph glyph, QString tooltip, QWidget* parent) : QWidget(parent), glyph_(glyph)
{
    setToolTip(tooltip);
    setFixedSize(32, 32);
    makeAccessibleControl(this, {.name = tooltip, .press = [this] {
                                     // Runs a copy of onTap, which stays alive even if the handler
                                     // replaces or clears the member. A press without a mouse has
                                     // no position, so the icon's centre serves as the anchor.
                                     if (std::function<void(QPoint)> run = onTap) run(mapToGlobal(rect().center()));
                                 }});
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ComposerActionIcon::setAccent(bool accent)
{
    accent_ = accent;
    update();
}

// A painter set here takes the place of the built-in glyph in paintEvent(); an empty function
// brings the glyph back.
void ComposerActionIcon::setGlyphPainter(std::function<void(QPainter&, const QRectF&, const QColor&)> painter)
{
    painter_ = std::move(painter);
    update();
}

void ComposerActionIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppPalette& palette = AppPaletteContext::palette(this);
    // The order is the priority: a disabled icon stays in its dim colour even when accented or
    // hovered, and an accent wins over hover.
    const QColor colour = !isEnabled() ? palette.textTertiary()
                          : accent_    ? palette.accent()
                          : hovered_   ? palette.textPrimary()
                                       : palette.iconSecondary();
    // The 24 px glyph sits in the middle of the 32 px icon, which leaves 4 px on each side.
    const QRectF box((width() - kInputBarIconSide) / 2.0, (height() - kInputBarIconSide) / 2.0, kInputBarIconSide, kInputBarIconSide);
    if (painter_) painter_(p, box, colour);
    else paintComposerGlyph(p, glyph_, box, colour);
}

void ComposerActionIcon::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void ComposerActionIcon::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void ComposerActionIcon::mouseReleaseEvent(QMouseEvent* e)
{
    // A release outside the icon does nothing, so a press can be taken back by dragging off. The
    // handler gets the global pointer position as its anchor.
    if (rect().contains(e->pos()) && onTap) onTap(e->globalPosition().toPoint());
}

DesktopInputBar::DesktopInputBar(ProviderContainer& scope, DesktopInputBarCallbacks callbacks, QWidget* parent)
    : QWidget(parent), scope_(scope), cb_(std::move(callbacks))
{
    setObjectName(QStringLiteral("desktop-input-bar"));
    // Resting level: the bars stand at 7 px until a recording moves them.
    levels_.fill(0.5);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 6, 12, 10);
    modes_ = new QStackedWidget(this);
    // The order fixes the page numbers, 0 for text and 1 for voice, which setMode() and
    // startVoiceRecording() rely on.
    modes_->addWidget(buildTextComposer());
    modes_->addWidget(buildVoiceRow());
    outer->addWidget(modes_);
    modeSwap_ = new ComposerSwapFade(false, this);
    modeSwap_->setObjectName(QStringLiteral("composer-mode-swap"));
    subs_.push_back(scope_.listen(composerLayoutProvider, [this](const ComposerLayout&) { rebuildActions(); }));
    rebuildActions();
    refreshTrailing();
    refreshHeights();
    // Focus given to the bar as a whole lands in the text field.
    setFocusProxy(field_);
}

DesktopInputBar::~DesktopInputBar()
{
    // The timer callbacks capture a bare this, so none may be left to fire once the bar is gone.
    levelTimer_.cancel();
    limitTimer_.cancel();
    secondTimer_.cancel();
}

QWidget* DesktopInputBar::buildTextComposer()
{
    textBox_ = new QWidget(this);
    textBox_->setObjectName(QStringLiteral("text-desktop"));
    const AppPalette& p = AppPaletteContext::palette(this);
    textBox_->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the border and fill don't spread to the tray, field
    // and icons inside it.
    textBox_->setStyleSheet(QStringLiteral("#text-desktop { border: 1px solid %1; border-radius: 12px; background: %2; }")
                                .arg(p.border().name(), p.fieldFill().name()));
    auto* column = new QVBoxLayout(textBox_);
    column->setContentsMargins(4, 2, 4, 4);
    column->setSpacing(0);
    tray_ = new ComposerAttachmentTray(textBox_);
    // The callback is looked up at the moment of the click, and one that isn't set makes the click
    // do nothing.
    tray_->onRemove = [this](int i) {
        if (cb_.onRemoveStaged) cb_.onRemoveStaged(i);
    };
    tray_->onSendOriginalChanged = [this](bool on) {
        if (cb_.onSendOriginalChanged) cb_.onSendOriginalChanged(on);
    };
    tray_->hide();
    column->addWidget(tray_);
    auto* row = new QHBoxLayout();
    row->setSpacing(2);
    field_ = new ComposerTextField(textBox_);
    // Lets the fill of the rounded box show through instead of a rectangle of the field's own.
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    field_->canSend = [this] { return canSend_; };
    field_->onPickerKey = [this](const QKeyEvent& e) { return cb_.onPickerKey && cb_.onPickerKey(e); };
    connect(field_, &ComposerTextField::sendRequested, this, [this] {
        if (canSend_ && cb_.onSend) cb_.onSend();
    });
    connect(field_, &ComposerTextField::pasteRequested, this, &DesktopInputBar::handlePaste);
    connect(field_, &ComposerTextField::pasteImageRequested, this, [this] {
        if (!cb_.onPasteImage) return;
        // The lambda captures nothing and takes its state as parameters: parameters are kept in
        // the coroutine's frame, while captures would die with the temporary lambda at the first
        // wait. Unlike handlePaste(), this explicit image paste has no text fallback and shows a
        // notice when nothing was staged.
        fireAndForget("composer.pasteImage", [](QPointer<DesktopInputBar> self, Task<bool> paste) -> Task<void> {
            const bool staged = co_await std::move(paste);
            if (self && !staged) self->noImageOnClipboard();
        }(this, cb_.onPasteImage()));
    });
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        // The height is settled before the owner hears of the change.
        refreshHeights();
        if (cb_.onTextChanged) cb_.onTextChanged();
    });
    row->addWidget(field_, 1);
    actionRow_ = new QHBoxLayout();
    actionRow_->setSpacing(0);
    row->addLayout(actionRow_);
    row->setAlignment(actionRow_, Qt::AlignBottom);
    column->addLayout(row);
    // The plus glyph is just a required argument; the painter set below draws in its place.
    send_ = new ComposerActionIcon(ComposerGlyph::plus, appL10n().chatSend(), textBox_);
    send_->setObjectName(QStringLiteral("trailing-send"));
    send_->setGlyphPainter([](QPainter& p, const QRectF& box, const QColor& c) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(composerGlyphStroke(c, box.width()));
        const double s = box.width();
        // Paper plane in fractions of the box. At 24 px it starts at (3.6, 4.8), has its tip at
        // (20.4, 12) and its rear notch 6.48 px from the left edge.
        QPainterPath path(QPointF(box.left() + 0.15 * s, box.top() + 0.2 * s));
        path.lineTo(box.left() + 0.85 * s, box.top() + 0.5 * s);
        path.lineTo(box.left() + 0.15 * s, box.top() + 0.8 * s);
        path.lineTo(box.left() + 0.27 * s, box.top() + 0.5 * s);
        path.closeSubpath();
        p.drawPath(path);
        p.restore();
    });
    send_->onTap = [this](QPoint) {
        if (canSend_ && cb_.onSend) cb_.onSend();
    };
    stop_ = new ComposerActionIcon(ComposerGlyph::plus, appL10n().localAgentActivityStop(), textBox_);
    stop_->setObjectName(QStringLiteral("trailing-stop"));
    stop_->setGlyphPainter([](QPainter& p, const QRectF& box, const QColor& c) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(composerGlyphStroke(c, box.width()));
        p.drawEllipse(box.center(), box.width() * 0.38, box.width() * 0.38);
        // Half the side of the stop square: in a 24 px box it is 3.36, a square of 6.72 px inside
        // a circle of radius 9.12.
        const double q = box.width() * 0.14;
        p.drawRect(QRectF(box.center() - QPointF(q, q), QSizeF(2 * q, 2 * q)));
        p.restore();
    });
    stop_->onTap = [this](QPoint) {
        if (cb_.onStop) cb_.onStop();
    };
    // The pulse wraps the stop button, so it is this wrapper that goes into the action row and is
    // shown or hidden there, not stop_ itself.
    stopPulse_ = new ActivityPulse(false, stop_, kStopPulseMinOpacity, textBox_);
    stopPulse_->setObjectName(QStringLiteral("trailing-stop-pulse"));
    trailingSwap_ = new ComposerSwapFade(true, textBox_);
    trailingSwap_->setObjectName(QStringLiteral("trailing-swap"));
    return textBox_;
}

QWidget* DesktopInputBar::buildVoiceRow()
{
    auto* voice = new QWidget(this);
    voice->setObjectName(QStringLiteral("voice-desktop"));
    // The page has to be able to hold focus: an Esc it doesn't use travels up to the bar's
    // keyPressEvent(), which discards the running recording.
    voice->setFocusPolicy(Qt::StrongFocus);
    auto* stack = new QVBoxLayout(voice);
    stack->setContentsMargins(0, 0, 0, 0);
    // The idle and the recording row share this page, and refreshRecordingRow() shows one and
    // hides the other according to voiceState_.
    voiceIdle_ = new QWidget(voice);
    auto* idle = new QHBoxLayout(voiceIdle_);
    auto* plus = inputBarRoundButton(QStringLiteral("+"), appL10n().chatComposerAttach(), voiceIdle_);
    plus->setObjectName(QStringLiteral("voice-plus"));
    connect(plus, &QToolButton::clicked, this, [this] { showActionMenu(std::nullopt); });
    idle->addWidget(plus);
    idle->addStretch(1);
    auto* record = new QPushButton(QStringLiteral("● ") + appL10n().chatVoiceTapToRecord(), voiceIdle_);
    record->setObjectName(QStringLiteral("voice-record"));
    record->setFlat(true);
    record->setCursor(Qt::PointingHandCursor);
    connect(record, &QPushButton::clicked, this, &DesktopInputBar::startVoiceRecording);
    idle->addWidget(record);
    idle->addStretch(1);
    auto* keyboard = inputBarRoundButton(QStringLiteral("⌨"), appL10n().chatComposerSwitchToKeyboard(), voiceIdle_);
    keyboard->setObjectName(QStringLiteral("voice-mode-toggle"));
    connect(keyboard, &QToolButton::clicked, this, &DesktopInputBar::toggleMode);
    idle->addWidget(keyboard);
    stack->addWidget(voiceIdle_);

    voiceRecording_ = new QWidget(voice);
    auto* rec = new QHBoxLayout(voiceRecording_);
    auto* cancel = inputBarRoundButton(QStringLiteral("✕"), appL10n().chatVoiceCancelEsc(), voiceRecording_);
    cancel->setObjectName(QStringLiteral("voice-cancel"));
    // True discards the recording; the send button passes false to the same method.
    connect(cancel, &QToolButton::clicked, this, [this] { stopRecording(true); });
    rec->addWidget(cancel);
    rec->addStretch(1);
    rec->addWidget(new QLabel(QStringLiteral("🎙"), voiceRecording_));
    // The bars read the bar's own levels_ array, so a change is written there first and then
    // announced with retarget().
    levelBars_ = new RecordingLevelBars(levels_, voiceRecording_);
    rec->addWidget(levelBars_, 2);
    elapsed_ = new QLabel(voiceRecording_);
    elapsed_->setObjectName(QStringLiteral("recording-elapsed"));
    rec->addWidget(elapsed_);
    hint_ = new QLabel(voiceRecording_);
    hint_->setObjectName(QStringLiteral("recording-hint"));
    rec->addWidget(hint_);
    rec->addStretch(1);
    auto* sendVoice = inputBarRoundButton(QStringLiteral("➤"), appL10n().chatSend(), voiceRecording_);
    sendVoice->setObjectName(QStringLiteral("voice-send"));
    connect(sendVoice, &QToolButton::clicked, this, [this] { stopRecording(false); });
    rec->addWidget(sendVoice);
    voiceRecording_->hide();
    stack->addWidget(voiceRecording_);
    return voice;
}

// One list serves both the inline icons and the action menu, so an action behaves the same in
// either place. The shortcut text matters to the screenshot entry alone. Attach is missing because
// rebuildActions() handles it itself.
std::vector<ComposerActionSpec> DesktopInputBar::actionSpecs(const QString& snapChord)
{
    const AppLocalizations& l = appL10n();
    // The handlers are copied into icons and menus that may outlast the bar, so each one checks
    // this pointer before it uses the bar.
    QPointer<DesktopInputBar> self(this);
    return {
        {ComposerActionId::quickPhrases, l.chatQuickCommands(), QString(), ComposerGlyph::bolt,
         [self](QPoint at) {
             if (self && self->cb_.onQuickPhrases) self->cb_.onQuickPhrases(at);
         }},
        {ComposerActionId::emoji, l.momentsCommentEmoji(), QString(), ComposerGlyph::emoji,
         [self](QPoint at) {
             if (self) self->showEmojiPicker(at);
         }},
        {ComposerActionId::screenshot, l.screenshotCapture(), snapChord, ComposerGlyph::screenshot,
         [self](QPoint) {
             if (self && self->cb_.onScreenshot) self->cb_.onScreenshot();
         }},
        {ComposerActionId::pickImage, l.chatAttachPickImage(), QString(), ComposerGlyph::image,
         [self](QPoint) {
             if (self && self->cb_.onPickImage) self->cb_.onPickImage();
         }},
        {ComposerActionId::pickFile, l.chatAttachPickFile(), QString(), ComposerGlyph::file,
         [self](QPoint) {
             if (self && self->cb_.onPickFile) self->cb_.onPickFile();
         }},
    };
}

void DesktopInputBar::rebuildActions()
{
    // takeAt() hands over the layout item but leaves its widget a child of the box, so both are
    // disposed of here. The send button and the stop pulse are spared and go back in at the end of
    // the method.
    while (QLayoutItem* item = actionRow_->takeAt(0)) {
        if (QWidget* w = item->widget(); w && w != send_ && w != stopPulse_) {
            // A rebuild may come from the icon's own click: it goes once that event is done.
            w->setObjectName(QString());
            // Until the deferred deletion runs, the old icon is still a child of the box, so it
            // has to leave the view now.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Both pointed at icons just scheduled for deletion. They stay null when the layout shows no
    // attach icon or no zip is running, and setZipProgress() tests for that.
    attach_ = nullptr;
    zip_ = nullptr;
    const std::vector<ComposerActionSpec> specs = actionSpecs();
    // Attach has no spec, so it is entered by hand; the other available actions come from the
    // specs.
    ComposerActionSet available{ComposerActionId::attach};
    for (const ComposerActionSpec& s : specs) available.insert(s.id);
    const ComposerLayoutView view = composerLayoutView(scope_.read(composerLayoutProvider), available);
    const AppPalette& palette = AppPaletteContext::palette(this);
    for (ComposerActionId id : view.inlineActions) {
        if (id == ComposerActionId::attach) {
            if (zip_progress_) {
                // The slot keeps its size, tooltip and click (cancel); the ring spins inside.
                auto* holder = new ComposerActionIcon(ComposerGlyph::plus, attachTooltip(), textBox_);
                holder->setObjectName(QStringLiteral("composer-icon-attach"));
                holder->setAccent(true);
                // An empty painter keeps the plus from being drawn beneath the ring.
                holder->setGlyphPainter([](QPainter&, const QRectF&, const QColor&) {});
                zip_ = new ComposerZipProgressGlyph(kInputBarIconSide, palette.accent(), palette.border(), holder);
                zip_->setObjectName(QStringLiteral("composer-zip-progress"));
                // Clicks pass through the ring to the holder, whose tap cancels the zip.
                zip_->setAttribute(Qt::WA_TransparentForMouseEvents);
                zip_->setFraction(zip_progress_->fraction());
                zip_->move((holder->width() - kInputBarIconSide) / 2, (holder->height() - kInputBarIconSide) / 2);
                holder->onTap = [this](QPoint) {
                    if (cb_.onCancelZip) cb_.onCancelZip();
                };
                actionRow_->addWidget(holder);
                attach_ = holder;
                continue;
            }
            attach_ = new ComposerActionIcon(ComposerGlyph::plus, appL10n().chatComposerAttach(), textBox_);
            attach_->setObjectName(QStringLiteral("composer-icon-attach"));
            attach_->onTap = [this](QPoint at) { showActionMenu(at); };
            actionRow_->addWidget(attach_);
            continue;
        }
        // The result is used unchecked, so each inline id other than attach needs a spec. That is
        // why the layout view is given the available set built from those same specs.
        const auto spec = std::find_if(specs.begin(), specs.end(), [id](const ComposerActionSpec& s) { return s.id == id; });
        auto* icon = new ComposerActionIcon(spec->glyph, spec->label, textBox_);
        icon->setObjectName(QStringLiteral("composer-icon-") + composerActionStorageKey(id));
        icon->onTap = spec->onSelected;
        actionRow_->addWidget(icon);
    }
    // Both trailing buttons sit at the end of the row at all times; refreshTrailing() decides
    // which one is visible.
    actionRow_->addWidget(send_);
    actionRow_->addWidget(stopPulse_);
    refreshTrailing();
}

QStringList DesktopInputBar::inlineIconKeys() const
{
    QStringList keys;
    for (int i = 0; i < actionRow_->count(); ++i)
        if (QWidget* w = actionRow_->itemAt(i)->widget(); w && w != send_ && w != stopPulse_) keys << w->objectName();
    return keys;
}

QString DesktopInputBar::trailingKey() const
{
    // Asks about visibility relative to the box, so the answer also holds while the window itself
    // is hidden. A hidden pulse wrapper makes stop_ count as hidden too.
    return stop_->isVisibleTo(textBox_) ? stop_->objectName() : send_->objectName();
}

QString DesktopInputBar::attachTooltip() const
{
    if (!zip_progress_) return appL10n().chatComposerAttach();
    // A single folder is shown by name alone; a batch adds its place, such as the second of 3.
    if (zip_progress_->batchSize < 2) return appL10n().chatFolderZipping(zip_progress_->folderName);
    return appL10n().chatFolderZippingMulti(zip_progress_->folderName, zip_progress_->position, zip_progress_->batchSize);
}

void DesktopInputBar::refreshTrailing()
{
    // Stop appears when a handler is set, the agent is thinking and there is nothing to send. As
    // soon as a send becomes possible the send button returns, even while the agent still thinks.
    const bool stop = cb_.onStop && agentThinking_ && !canSend_;
    // A change of button swaps them with a scale and fade; the first layout does not.
    QWidget* shown = stopPulse_->isVisibleTo(textBox_) ? static_cast<QWidget*>(stopPulse_) : send_;
    QWidget* next = stop ? static_cast<QWidget*>(stopPulse_) : send_;
    // The old button is grabbed here, before the visibility changes below, because the fade needs
    // its picture and place.
    if (trailingSwap_ && shown != next && isVisible()) trailingSwap_->run(shown->grab(), shown->geometry(), next);
    stopPulse_->setVisible(stop);
    stopPulse_->setActive(stop);
    send_->setVisible(!stop);
    send_->setAccent(canSend_);
    send_->setEnabled(canSend_);
    send_->setToolTip(canSend_ ? appL10n().chatSendEnter() : appL10n().chatSend());
}

void DesktopInputBar::refreshHeights()
{
    // A fixed height overrides the line count and both limits until it is reset to none.
    if (fixedHeight_) {
        setMinimumHeight(*fixedHeight_);
        setMaximumHeight(*fixedHeight_);
        return;
    }
    const QFontMetrics fm(field_->font());
    // A plain text document reports its height in lines, not pixels. The field shows at least 2
    // and at most 12 of them and scrolls beyond that.
    const int lines = std::clamp(int(field_->document()->size().height()), 2, 12);
    // For 5 lines with a spacing of 18 px and a margin of 4 this gives 90 + 8 + 4 = 102 px.
    field_->setFixedHeight(lines * fm.lineSpacing() + 2 * int(field_->document()->documentMargin()) + 4);
    setMinimumHeight(mode_ == InputMode::voice ? kInputBarVoiceMinHeight : 0);
    setMaximumHeight(hasStaged_ ? kInputBarMaxHeightStaged : kInputBarMaxHeight);
}

void DesktopInputBar::setHintText(const QString& hint)
{
    field_->setPlaceholderText(hint);
    field_->setAccessibleName(hint);
}

void DesktopInputBar::setCanSend(bool canSend)
{
    canSend_ = canSend;
    refreshTrailing();
}

void DesktopInputBar::setStaged(const QList<PickedFile>& staged, bool sendOriginal)
{
    // Set before refreshHeights(), which picks the taller limit from it.
    hasStaged_ = !staged.isEmpty();
    tray_->setStaged(staged, sendOriginal);
    tray_->setVisible(hasStaged_);
    refreshHeights();
}

void DesktopInputBar::setZipProgress(const std::optional<ComposerZipProgress>& progress)
{
    // The icon is rebuilt when a zip begins or ends; steps in between update it in place, so the
    // icon under the pointer isn't replaced at each one.
    const bool rebuild = progress.has_value() != zip_progress_.has_value();
    zip_progress_ = progress;
    if (rebuild) rebuildActions();
    else if (attach_) {
        attach_->setToolTip(attachTooltip());
        attach_->setAccessibleName(attachTooltip());
        // No fraction is passed on as none, not as zero.
        if (zip_) zip_->setFraction(progress ? progress->fraction() : std::nullopt);
        attach_->update();
    }
}

void DesktopInputBar::setAgentThinking(bool thinking)
{
    agentThinking_ = thinking;
    refreshTrailing();
}

void DesktopInputBar::setStopHandler(std::function<void()> onStop)
{
    // An empty handler takes the stop button away, since refreshTrailing() requires one.
    cb_.onStop = std::move(onStop);
    refreshTrailing();
}

void DesktopInputBar::setFixedComposerHeight(std::optional<int> height)
{
    fixedHeight_ = height;
    refreshHeights();
}

void DesktopInputBar::setMode(InputMode mode)
{
    // The old page has to be captured before the index changes. The picture stays null when the
    // mode is the same or the bar isn't visible, and then no fade runs.
    const QPixmap before = mode != mode_ && isVisible() ? modes_->currentWidget()->grab() : QPixmap();
    const QRect at = modes_->geometry();
    mode_ = mode;
    modes_->setCurrentIndex(mode == InputMode::text ? 0 : 1);
    if (!before.isNull()) modeSwap_->run(before, at, modes_->currentWidget());
    refreshHeights();
    if (mode == InputMode::text) field_->setFocus();
}

void DesktopInputBar::toggleMode()
{
    // The microphone answers "granted" on this platform, so the switch needs no permission step.
    setMode(mode_ == InputMode::text ? InputMode::voice : InputMode::text);
}

void DesktopInputBar::startVoiceRecording()
{
    fireAndForget("composer.record", startRecording());
    // Moves the focus from the clicked button to the voice page, so Esc can discard the recording.
    modes_->widget(1)->setFocus();
}

// Starts the state and the clock before the recorder answers, so the elapsed time counts from the
// request. If the start fails, recordingStarted() takes both back.
Task<void> DesktopInputBar::startRecording()
{
    QPointer<DesktopInputBar> self(this);
    const int64_t now = Clock::current().nowMs();
    recorderState_.start(now);
    recordStartMs_ = now;
    // A copy of the shared pointer keeps the recorder alive through the wait even if the bar is
    // destroyed meanwhile.
    const std::shared_ptr<VoiceRecorder> recorder = recorder_;
    Task<bool> starting = recorder->startRecording();
    const bool started = co_await std::move(starting);
    if (self) self->recordingStarted(started);
}

void DesktopInputBar::recordingStarted(bool started)
{
    if (!started) {
        // Undoes what startRecording() set. voiceState_ is still idle at this point, so the row on
        // screen needs no change.
        recorderState_.stop(Clock::current().nowMs(), true);
        recordStartMs_.reset();
        return;
    }
    // Has to come before refreshRecordingRow(), which chooses the visible row from it.
    voiceState_ = VoiceState::recording;
    refreshRecordingRow();
    if (cb_.onRecordStart) cb_.onRecordStart();
    levelTimer_ = Clock::current().periodic(kLevelIntervalMs, [this] {
        std::uniform_real_distribution<double> r(0.0, 1.0);
        // The levels are random values from 0.25 up to 1.0, not measured from the sound, which
        // gives bars between 4.5 and 12 px high.
        for (double& level : levels_) level = 0.25 + 0.75 * r(random_);
        static_cast<RecordingLevelBars*>(levelBars_)->retarget();
    });
    secondTimer_ = Clock::current().periodic(1000, [this] { refreshRecordingRow(); });
    limitTimer_.cancel();
    // Reaching the limit ends the recording the way the send button does, so the clip isn't
    // discarded for its length.
    limitTimer_ = Clock::current().schedule(int64_t(VoiceRecorderState::kMaxSeconds) * 1000, [this] {
        if (voiceState_ != VoiceState::idle) stopRecording(false);
    });
}

void DesktopInputBar::refreshRecordingRow()
{
    const bool running = voiceState_ != VoiceState::idle;
    voiceIdle_->setVisible(!running);
    voiceRecording_->setVisible(running);
    const int64_t elapsedMs = recordStartMs_ ? Clock::current().nowMs() - *recordStartMs_ : 0;
    // Whole seconds, rounded down: 3900 ms shows as 3. The clamp keeps a clock that was set back
    // from showing a negative time.
    const int elapsed = int(std::clamp<int64_t>(elapsedMs / 1000, 0, VoiceRecorderState::kMaxSeconds));
    const int remaining = VoiceRecorderState::kMaxSeconds - elapsed;
    // From 5 seconds before the limit the hint counts down to the automatic stop.
    const bool nearLimit = remaining <= 5;
    elapsed_->setText(QString::number(elapsed) + QStringLiteral("″"));
    hint_->setText(nearLimit ? appL10n().chatRecordingAutoStopIn(remaining) : appL10n().chatRecordingSlideToCancel());
    const double emphasis = nearLimit ? 1.0 : 0.0;
    // This method runs every second while recording, so the change of look is started when its
    // target differs, not begun anew on each pass.
    if (hintEmphasis_.target() != emphasis) hintEmphasis_.animateTo(emphasis, kHintStyleMs);
    styleHint();
    // After a stop the levels are back at 0.5, and this eases the bars to their resting height.
    if (!running) static_cast<RecordingLevelBars*>(levelBars_)->retarget();
}

// The cast holds because buildVoiceRow() creates levelBars_ as this type.
double DesktopInputBar::levelBarHeight(int i) const { return static_cast<const RecordingLevelBars*>(levelBars_)->shownHeight(i); }

// The hint and the time between their calm and near-limit looks, as far as the change has come.
void DesktopInputBar::styleHint()
{
    const AppPalette& p = AppPaletteContext::palette(this);
    const double t = hintEmphasis_.value();
    const QColor colour = QColor::fromRgba(lerpRgba(p.textSecondary().rgba(), p.danger().rgba(), t));
    // The colour blends gradually, but the weight switches in one step at the halfway point.
    const QString weight = t >= 0.5 ? QStringLiteral("600") : QStringLiteral("400");
    hint_->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;").arg(colour.name(), weight));
    elapsed_->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

void DesktopInputBar::stopRecording(bool cancel)
{
    // The timers end first, so neither the limit nor a tick can act on a recording that is already
    // being closed.
    levelTimer_.cancel();
    limitTimer_.cancel();
    secondTimer_.cancel();
    const VoiceStopOutcome outcome = recorderState_.stop(Clock::current().nowMs(), cancel);
    // The bar is back to idle before any callback runs, so a handler that looks at it or starts
    // something new finds no recording under way.
    voiceState_ = VoiceState::idle;
    recordStartMs_.reset();
    levels_.fill(0.5);
    refreshRecordingRow();
    // The recorder state's outcome decides, not the cancel argument, so a stop meant as a send may
    // also end here as a discard.
    if (std::holds_alternative<VoiceStopCancel>(outcome)) {
        recorder_->cancelRecording();
        if (cb_.onRecordCancel) cb_.onRecordCancel();
        return;
    }
    if (cb_.onSendVoice) cb_.onSendVoice(std::get<VoiceStopSend>(outcome).seconds);
}

void DesktopInputBar::keyPressEvent(QKeyEvent* e)
{
    // Esc is taken just while a recording runs; otherwise it goes on to the widgets around the
    // bar.
    if (mode_ == InputMode::voice && e->key() == Qt::Key_Escape && voiceState_ != VoiceState::idle) {
        stopRecording(true);
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void DesktopInputBar::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The caret is placed on the first show alone, so hiding and showing the bar again doesn't
    // pull the focus away from elsewhere.
    if (focusedOnShow_) return;
    focusedOnShow_ = true;
    // A conversation just opened takes the typing: two turns later, so the click, link or
    // notification that opened it has finished moving the focus.
    QPointer<DesktopInputBar> self(this);
    // With the bar as its context, the timer is dropped if the bar is destroyed first.
    QTimer::singleShot(0, this, [self] {
        QTimer::singleShot(0, self, [self] {
            // Two event loop turns have passed, so the bar may have been deleted, hidden or
            // switched to voice, and the focus is then left where it is.
            if (!self || !self->isVisible() || self->mode_ != InputMode::text) return;
            self->field_->setFocus(Qt::OtherFocusReason);
            // The opening's last focus move; the window tests wait for this line.
            debugPrint(QStringLiteral("[composer] caret placed"));
        });
    });
}

void DesktopInputBar::handlePaste()
{
    // Images and copied files get the first try, and text follows when nothing was staged. The bar
    // comes in as a parameter so that it lives in the coroutine's frame across the wait.
    fireAndForget("composer.paste", [](QPointer<DesktopInputBar> self) -> Task<void> {
        if (!self) co_return;
        bool staged = false;
        if (self->cb_.onPasteImage) {
            Task<bool> pasting = self->cb_.onPasteImage();
            staged = co_await std::move(pasting);
        }
        // Checked again because the bar may have been destroyed while the image paste was waiting.
        if (self && !staged) self->pasteText();
    }(this));
}

void DesktopInputBar::pasteText()
{
    const std::optional<QString> text = cb_.readClipboardText ? cb_.readClipboardText() : std::nullopt;
    if (!text || text->isEmpty()) return;
    QPointer<ComposerTextField> field(field_);
    // The text is copied into the closure: during a composition the write happens later, when the
    // clipboard may already hold something else.
    field_->writeAfterComposing([field, t = *text] {
        if (field) field->insertAtCaret(t);
    });
}

void DesktopInputBar::noImageOnClipboard()
{
    showAppSnack(this, appL10n().chatClipboardNoImage(), AppSnackType::info);
}

void DesktopInputBar::insertEmoji(const QString& emoji)
{
    insertGlyphAtCursor(field_, emoji);
    // Gives the caret back to the field after the picker, so typing can go on at once.
    field_->setFocus();
}

void DesktopInputBar::showEmojiPicker(QPoint anchor)
{
    QPointer<DesktopInputBar> self(this);
    EmojiPickerOptions options;
    options.onSticker = [self](const StickerPack& pack, const StickerDef& sticker) {
        if (self && self->cb_.onSticker) self->cb_.onSticker(pack.id, sticker.id);
    };
    options.collectedGridBuilder = [self](int columns) -> QWidget* {
        // A bar that is gone yields no grid, so the builder may return null.
        return self ? self->buildCollectedStickerGrid(columns) : nullptr;
    };
    fireAndForget("composer.emoji", showDesktopEmojiPicker(this, anchor, [self](QString e) {
        if (self) self->insertEmoji(e);
    }, std::move(options)));
}

ComposerActionMenu* DesktopInputBar::showActionMenu(std::optional<QPoint> anchor)
{
    // The shortcut label is read on each opening, so the menu shows the key combination set at
    // that time.
    return showComposerActionMenu(this, anchor, scope_, actionSpecs(snapHotkeyLabel(scope_)));
}

QWidget* DesktopInputBar::buildCollectedStickerGrid(int columns)
{
    QPointer<DesktopInputBar> self(this);
    CollectedStickerGridOptions grid;
    // Takes the files in their present order; a grid that is already built doesn't follow later
    // changes of the collection.
    for (const DownloadItem& item : scope_.read(sortedCollectedStickersProvider)) grid.files << item.localPath;
    // The settings handler is created before the grid it has to close. Both share this holder,
    // which is filled once the grid exists and turns null by itself when the grid is destroyed.
    auto shown = std::make_shared<QPointer<QWidget>>();
    grid.columns = columns;
    grid.onSend = [self](const QString& file) {
        if (self && self->cb_.onCollectedSticker) self->cb_.onCollectedSticker(file);
    };
    // The order of the collection, and managing it on the downloads page.
    grid.onOpenSettings = [self, shown](QPoint at) {
        if (!self) return;
        const AppLocalizations& l = appL10n();
        // Read when the menu opens, so the check mark stands beside the order in force then.
        const StickerSortMode mode = self->scope_.read(stickerSortModeProvider);
        // Makes the handler for one menu entry with its sort order bound in; that handler checks
        // again whether the bar still exists.
        auto sort = [self](StickerSortMode next) {
            return [self, next] {
                if (self) fireAndForget("composer.stickerSort", self->scope_.read(stickerSortModeProvider.notifier)->setMode(next));
            };
        };
        QList<ContextMenuItem> items{
            ContextMenuItem{.label = l.stickerSortByAdded(), .onTap = sort(StickerSortMode::added), .checked = mode == StickerSortMode::added},
            ContextMenuItem{.label = l.stickerSortByName(), .onTap = sort(StickerSortMode::filename), .checked = mode == StickerSortMode::filename},
            ContextMenuItem{.label = l.stickerManage(), .onTap = [self, shown] {
                                if (!self) return;
                                // The filter is set before the tab changes, so the downloads page
                                // opens on the stickers.
                                self->scope_.read(downloadFilterProvider.notifier)->setState(DownloadCategory::sticker);
                                // Closes the window that holds the grid, so it doesn't stay open
                                // over the downloads page.
                                if (*shown) (*shown)->window()->close();
                                switchPrimaryTabByPath(*self->scope_.read(appRouterProvider), app_paths::downloads);
                            }},
        };
        fireAndForget("composer.stickerMenu", showDesktopContextMenu(self, at, items));
    };
    // Created without a parent, so whoever asked for the grid has to place it in a layout or
    // window.
    auto* view = new CollectedStickerGrid(std::move(grid));
    *shown = view;
    view->setObjectName(QStringLiteral("composer-collected-stickers"));
    return view;
}
