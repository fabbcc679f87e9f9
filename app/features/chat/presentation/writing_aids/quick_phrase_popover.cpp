/*
 * Shows one conversation's phrases in a floating card and carries out what the user does with
 * them. A shell widget covers the window, holds the card and completes the awaited task when it
 * closes, while the card builds a row for each visible phrase read from quickCommandsProvider.
 * Adding, editing, deleting and reordering go to the provider's notifier, and the card's listener
 * then rebuilds the rows, so no handler patches the list by hand. Sending and filling go through
 * the caller's callbacks after the shell has closed. The defaults are seeded before the shell is
 * built, so the first list can already hold them.
 */
#include "app/features/chat/presentation/writing_aids/quick_phrase_popover.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/features/chat/logic/writing_aids/picker_rules.h"
#include "app/features/chat/presentation/writing_aids/composer_pickers.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Serves as both the fixed height of a row and the step of a drag. The two must stay equal, and
// the list's spacing must stay 0, or rows would make room by the wrong distance.
constexpr int kQuickPhraseRowHeight = 44;
constexpr int kQuickPhraseNameMax = 24;
constexpr int kQuickPhraseContentMax = 1000;

// One phrase: grip, name and content, the conversation badge, the edit pencil while hovered.
class QuickPhraseRow : public QWidget {
public:
    QuickPhraseRow(const QuickCommand& phrase, int index, QuickCommandCard* card, std::function<void()> send,
                   std::function<void()> edit)
        : QWidget(card), index_(index), card_(card), send_(std::move(send))
    {
        setObjectName(QStringLiteral("quick-phrase-row"));
        setFixedHeight(kQuickPhraseRowHeight);
        setCursor(Qt::PointingHandCursor);
        setMouseTracking(true);
        const AppPalette& palette = AppPaletteContext::palette(card);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 0, 8, 0);
        row->setSpacing(6);
        grip_ = new ReorderGrip(16, this);
        grip_->setObjectName(QStringLiteral("quick-phrase-grip"));
        row->addWidget(grip_);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        // The text is cut to 180 pixels here because a QLabel does not elide by itself.
        auto* name = new QLabel(fontMetrics().elidedText(phrase.name, Qt::ElideRight, 180), this);
        name->setObjectName(QStringLiteral("quick-phrase-name"));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(quickPhraseNameColor(card, phrase.scope).name()));
        texts->addWidget(name);
        // Content of blanks alone gets no second line. Line breaks are folded into spaces by
        // simplified(), so a phrase of several lines still fits the fixed row height.
        if (phrase.content && !phrase.content->trimmed().isEmpty()) {
            auto* content = new QLabel(fontMetrics().elidedText(phrase.content->simplified(), Qt::ElideRight, 180), this);
            content->setFont(AppTextStyles::labelSmall().font());
            content->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textSecondary().name()));
            texts->addWidget(content);
        }
        row->addLayout(texts, 1);
        if (phrase.scope == QuickCommandScope::conversation) {
            auto* badge = new QLabel(appL10n().chatQuickPhraseScopeConversationBadge(), this);
            badge->setObjectName(QStringLiteral("quick-phrase-badge"));
            badge->setFont(AppTextStyles::labelXs().font());
            row->addWidget(badge);
        }
        edit_ = new QToolButton(this);
        edit_->setObjectName(QStringLiteral("quick-phrase-edit"));
        edit_->setText(QStringLiteral("✎"));
        edit_->setAutoRaise(true);
        edit_->setToolTip(appL10n().commonEdit());
        edit_->setFixedSize(24, 24);
        edit_->setVisible(false);
        // The button takes its own clicks, so pressing the pencil does not also send the phrase
        // through the row's release handler.
        QObject::connect(edit_, &QToolButton::clicked, this, std::move(edit));
        row->addWidget(edit_);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!hovered_ && !dragging_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppPaletteContext::palette(this).tintSubtle());
        p.drawRoundedRect(rect().adjusted(4, 1, -4, -1), 8, 8);
    }
    void enterEvent(QEnterEvent*) override { setHovered(true); }
    void leaveEvent(QEvent*) override { setHovered(false); }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Only a left press on the grip starts a drag. A press elsewhere does nothing yet, as the
        // click is decided on release.
        if (e->button() == Qt::LeftButton && grip_->geometry().contains(e->position().toPoint())) {
            dragging_ = true;
            dragStartY_ = cardY(e);
            card_->beginRowDrag(index_);
            update();
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (dragging_) card_->moveRowDrag(cardY(e) - dragStartY_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (dragging_) {
            // The flag is cleared and the repaint asked for before the card is told, since the
            // drop can rebuild the list and schedule this row for deletion. The return keeps a
            // drag from also counting as a click that sends.
            dragging_ = false;
            update();
            card_->endRowDrag(cardY(e) - dragStartY_);
            return;
        }
        // A left release outside the row sends nothing, so the user can back out of a click by
        // moving off the row before letting go.
        if (e->button() == Qt::RightButton) card_->openRowMenu(index_, e->globalPosition().toPoint());
        else if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) send_();
    }

private:
    // The row moves while dragged, so the pointer is measured in the card.
    double cardY(QMouseEvent* e) const { return card_->mapFromGlobal(e->globalPosition()).y(); }
    // Moving onto the grip or the pencil does not end the hover, because Qt sends a parent no
    // leave event when the pointer enters its child.
    void setHovered(bool on)
    {
        hovered_ = on;
        grip_->setHovered(on);
        edit_->setVisible(on);
        update();
    }

    int index_;
    QuickCommandCard* card_;
    std::function<void()> send_;
    ReorderGrip* grip_;
    QToolButton* edit_;
    bool hovered_ = false;
    bool dragging_ = false;
    double dragStartY_ = 0;
};

// The last line of the card, which opens an empty editor. It handles only the release; the press
// travels up to the shell, whose test against the card's geometry keeps the popover open.
class QuickPhraseAddRow : public QWidget {
public:
    QuickPhraseAddRow(QWidget* parent, std::function<void()> onAdd) : QWidget(parent), onAdd_(std::move(onAdd))
    {
        setObjectName(QStringLiteral("quick-phrase-add"));
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->addWidget(new QLabel(QStringLiteral("+  ") + appL10n().chatQuickCommandAdd(), this));
    }

protected:
    void enterEvent(QEnterEvent*) override { hovered_ = true; update(); }
    void leaveEvent(QEvent*) override { hovered_ = false; update(); }
    void paintEvent(QPaintEvent*) override
    {
        if (!hovered_) return;
        QPainter p(this);
        p.fillRect(rect().adjusted(4, 1, -4, -1), AppPaletteContext::palette(this).tintSubtle());
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) onAdd_();
    }

private:
    std::function<void()> onAdd_;
    bool hovered_ = false;
};

} // namespace

QColor quickPhraseNameColor(const QWidget* context, QuickCommandScope scope)
{
    const AppPalette& palette = AppPaletteContext::palette(context);
    return scope == QuickCommandScope::agents ? palette.accent() : palette.textPrimary();
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a scope is added. The empty string covers values outside the enumeration.
QString quickPhraseScopeLabel(QuickCommandScope scope)
{
    const AppLocalizations& l = appL10n();
    switch (scope) {
    case QuickCommandScope::all: return l.chatQuickPhraseScopeAll();
    case QuickCommandScope::agents: return l.chatQuickPhraseScopeAgents();
    case QuickCommandScope::conversation: return l.chatQuickPhraseScopeConversation();
    }
    return QString();
}

// The slash texts are the same in every language, while the last two entries are read from the
// localizations on each call.
QList<QuickCommandSeed> defaultQuickCommandSeeds()
{
    const AppLocalizations& l = appL10n();
    return {{QStringLiteral("/new"), std::nullopt},     {QStringLiteral("/stop"), std::nullopt},
            {QStringLiteral("/restart"), std::nullopt}, {QStringLiteral("/help"), std::nullopt},
            {l.chatQuickCommandSeedZandel(), std::nullopt}, {l.chatQuickCommandSeedSummarize(), std::nullopt}};
}

QuickCommandShell::QuickCommandShell(ProviderContainer& scope, QWidget* window, QuickCommandPopoverArgs args)
    : QWidget(window), args_(std::move(args))
{
    setObjectName(QStringLiteral("quick-phrase-popover"));
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    // The shell is in no layout, so it has to watch the window itself to keep covering it after a
    // resize.
    window->installEventFilter(this);
    // The member args_ is passed because the parameter args has already been moved from.
    card_ = new QuickCommandCard(scope, this, args_);
    auto* opacity = new QGraphicsOpacityEffect(this);
    // Opacity starts at zero before show(), so the popover does not flash at full strength ahead
    // of the fade.
    opacity->setOpacity(0.0);
    setGraphicsEffect(opacity);
    auto* fade = new QPropertyAnimation(opacity, "opacity", this);
    fade->setDuration(150);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Clearing the effect deletes it, and later repaints go straight to the window instead of
    // through an offscreen picture.
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start();
    place();
    show();
    raise();
    // The layer needs the keyboard focus for Escape to arrive in keyPressEvent.
    setFocus();
}

// Sizes the card to its content and puts it near the anchor, which is global and is mapped into
// the window on each call. The height leaves 40 pixels of the window free but never falls below
// 40: a hint of 500 in a window 300 high gives 260, and a window 50 high gives 40. Called at
// opening, after a window resize and after a change of the phrases.
void QuickCommandShell::place()
{
    card_->adjustSize();
    const QPoint local = parentWidget()->mapFromGlobal(args_.anchor);
    const QSize window = size();
    const int height = std::min(card_->sizeHint().height(), window.height() - 40);
    const QSize cardSize(kPickerCardWidth, std::max(height, 40));
    card_->setGeometry(QRect(quickPhrasePopoverOrigin(local, cardSize, window), cardSize));
}

// Hiding comes first so that openQuickCommandShell no longer finds this shell while it waits for
// deletion. Deletion is deferred because close() runs from the shell's own event handlers and from
// its rows, and because completing the task can resume the code that awaits it.
void QuickCommandShell::close()
{
    hide();
    deleteLater();
    done_.complete();
}

void QuickCommandShell::mousePressEvent(QMouseEvent* e)
{
    // Presses that the card's children leave unhandled also climb up to here, so the position has
    // to be tested even though the card lies on top.
    if (!card_->geometry().contains(e->position().toPoint())) close();
}

void QuickCommandShell::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) close();
    else QWidget::keyPressEvent(e);
}

bool QuickCommandShell::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == parentWidget()) {
        setGeometry(parentWidget()->rect());
        place();
    }
    return QWidget::eventFilter(watched, event);
}

QuickCommandCard::QuickCommandCard(ProviderContainer& scope, QuickCommandShell* shell, const QuickCommandPopoverArgs& args)
    : QWidget(shell), scope_(scope), shell_(shell), args_(args)
{
    setObjectName(QStringLiteral("quick-phrase-card"));
    setFixedWidth(kPickerCardWidth);
    list_ = new QVBoxLayout(this);
    list_->setContentsMargins(0, 6, 0, 6);
    list_->setSpacing(0);
    // The listener places the card again after a rebuild. The first rebuild below must not do so,
    // because the shell's card_ is assigned only once this constructor has returned; the shell
    // makes that first call itself.
    subs_.push_back(scope_.listen(quickCommandsProvider, [this](const QList<QuickCommand>&) {
        rebuild();
        shell_->place();
    }));
    rebuild();
}

// Throws away the card's rows, divider and add row and builds them anew from the provider. shown_
// and rows_ are filled in the same order, so one index serves both. This is what lets a row hand
// the card just its number.
void QuickCommandCard::rebuild()
{
    while (QLayoutItem* item = list_->takeAt(0)) {
        // Widgets are deleted later because a rebuild can start inside a row's own mouse handler,
        // at the end of a drag. The layout item is not a QObject and can go at once.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    rows_.clear();
    shown_ = visibleQuickCommands(scope_.read(quickCommandsProvider), args_.conversationKey, args_.peerIsAgent);
    QPointer<QuickCommandShell> shell(shell_);
    for (int i = 0; i < shown_.size(); ++i) {
        // The phrase is copied because the row's callbacks keep it, while shown_ is replaced at
        // the next rebuild.
        const QuickCommand phrase = shown_[i];
        auto* row = new QuickPhraseRow(
            phrase, i, this,
            [shell, send = args_.send, text = phrase.effectiveText()] {
                if (shell) shell->close();
                if (send) send(text);
            },
            [this, phrase] { openEditor(phrase); });
        rows_.push_back(row);
        list_->addWidget(row);
    }
    if (shown_.isEmpty()) {
        auto* empty = new QLabel(appL10n().chatQuickPhraseEmptyHere(), this);
        empty->setObjectName(QStringLiteral("quick-phrase-empty"));
        empty->setContentsMargins(12, 8, 12, 8);
        list_->addWidget(empty);
    } else {
        auto* divider = new QFrame(this);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppPaletteContext::palette(this).divider().name()));
        list_->addWidget(divider);
    }
    addRow_ = new QuickPhraseAddRow(this, [this] { openEditor(std::nullopt); });
    list_->addWidget(addRow_);
}

// Notes where each row stands at the press. All later positions are worked out from these tops and
// the total distance, so rounding does not add up over many moves. Raising the row draws it over
// the ones it passes. The index must be valid, as at() throws otherwise.
void QuickCommandCard::beginRowDrag(int index)
{
    dragFrom_ = index;
    dragTops_.clear();
    for (QWidget* row : rows_) dragTops_.push_back(row->y());
    rows_.at(size_t(index))->raise();
}

// Turns the distance from the press into a row index, rounding to the nearest row and keeping it
// inside the list. With five rows and a drag from row 1, a distance of 20 stays at 1, 70 gives 3
// (70 / 44 rounds to 2), and -70 gives -1, which is raised to 0.
int QuickCommandCard::rowDragTarget(double dy) const
{
    const int last = static_cast<int>(rows_.size()) - 1;
    return std::clamp(dragFrom_ + static_cast<int>(std::lround(dy / kQuickPhraseRowHeight)), 0, last);
}

void QuickCommandCard::moveRowDrag(double dy)
{
    // The size check skips the move if the list was rebuilt to another length since the press, as
    // the saved tops would no longer match the rows.
    if (dragFrom_ < 0 || dragTops_.size() != rows_.size()) return;
    // The dragged row follows the pointer within the list; the rows it passes make room for it.
    const int target = rowDragTarget(dy);
    // With tops 6, 50, 94 and 138 and row 0 dragged by 70, the target is 2: the dragged row stands
    // at 76, rows 1 and 2 move up to 6 and 50, and row 3 stays. Dragging upwards shifts the passed
    // rows down in the same way.
    const int from = dragFrom_;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
        int top = dragTops_[size_t(i)];
        if (i == from) top = std::clamp(dragTops_[size_t(i)] + static_cast<int>(std::lround(dy)), dragTops_.front(), dragTops_.back());
        else if (from < target && i > from && i <= target) top -= kQuickPhraseRowHeight;
        else if (target < from && i >= target && i < from) top += kQuickPhraseRowHeight;
        rows_[size_t(i)]->move(rows_[size_t(i)]->x(), top);
    }
}

void QuickCommandCard::endRowDrag(double dy)
{
    if (dragFrom_ < 0) return;
    const int from = dragFrom_;
    const int target = rowDragTarget(dy);
    // The drag is over before dropRow runs, since the reorder may rebuild the rows that the drag
    // state refers to.
    dragFrom_ = -1;
    // Back in their places first; a reorder then lays the list out anew.
    for (size_t i = 0; i < rows_.size() && i < dragTops_.size(); ++i) rows_[i]->move(rows_[i]->x(), dragTops_[i]);
    if (target != from) dropRow(from, target);
}

// Translates a move within the shown rows into one within the full list, since shown_ can leave
// out phrases that don't apply here. With A, B, C stored and A, C shown, the row at index 1 has
// source index 2. A negative target means there is nothing to move. oldIndex must be a valid index
// into shown_.
void QuickCommandCard::dropRow(int oldIndex, int newIndex)
{
    const QList<QuickCommand> all = scope_.read(quickCommandsProvider);
    const int target = quickCommandReorderTarget(all, newIndex, oldIndex, shown_);
    if (target < 0) return;
    int source = -1;
    for (int i = 0; i < all.size(); ++i)
        if (all[i].id == shown_[oldIndex].id) source = i;
    if (source >= 0) scope_.read(quickCommandsProvider.notifier)->reorder(source, target);
}

// Opens the form for the given phrase, or an empty one for nullopt. The form writes to the
// provider, so no result has to be passed back to the card.
void QuickCommandCard::openEditor(std::optional<QuickCommand> phrase)
{
    const QString title = phrase ? appL10n().chatQuickCommandEditTitle() : appL10n().chatQuickCommandAdd();
    auto* form = new QuickCommandEditForm(scope_, std::move(phrase), args_.conversationKey);
    // The coroutine takes its values as parameters, not captures: parameters live in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
    // suspension.
    fireAndForget("quickPhrase.editor", [](QWidget* context, QWidget* form, QString title) -> Task<void> {
        auto showing = DesktopModalSheet::show(context, form, title, {.size = DesktopModalSize::compact, .adaptiveHeight = true});
        co_await std::move(showing);
    }(this, form, title));
}

void QuickCommandCard::openRowMenu(int index, QPoint global)
{
    if (index < 0 || index >= shown_.size()) return;
    const QuickCommand phrase = shown_[index];
    const AppLocalizations& l = appL10n();
    // The menu is asynchronous and can outlast the popover. The card is a child of the shell, so
    // testing this pointer also tells whether the captured card still exists. Filling works from
    // copies and needs only the close to be guarded.
    QPointer<QuickCommandShell> shell(shell_);
    QList<ContextMenuItem> items{
        {.label = l.chatQuickPhraseFillInput(),
         .onTap = [shell, fill = args_.fill, text = phrase.effectiveText()] {
             if (shell) shell->close();
             if (fill) fill(text);
         }},
        {.label = l.commonEdit(), .onTap = [this, shell, phrase] { if (shell) openEditor(phrase); }},
        {.label = l.commonDelete(), .onTap = [this, shell, id = phrase.id] {
             if (shell) scope_.read(quickCommandsProvider.notifier)->remove(id);
         }, .destructive = true},
    };
    fireAndForget("quickPhrase.rowMenu", showDesktopContextMenu(this, QPointF(global), items));
}

void QuickCommandCard::paintEvent(QPaintEvent*) { paintComposerPopupCard(*this); }

// scopeChoice_ reads phrase_, so phrase_ must stay declared before it in the class: members are
// initialized in declaration order.
QuickCommandEditForm::QuickCommandEditForm(ProviderContainer& scope, std::optional<QuickCommand> phrase,
                                           std::optional<QString> conversationKey, QWidget* parent)
    : QWidget(parent), scope_(scope), phrase_(std::move(phrase)), conversationKey_(std::move(conversationKey)),
      scopeChoice_(phrase_ ? phrase_->scope : QuickCommandScope::all)
{
    setObjectName(QStringLiteral("quick-phrase-form"));
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    column->addWidget(new QLabel(l.chatQuickCommandNameLabel(), this));
    name_ = new QLineEdit(phrase_ ? phrase_->name : QString(), this);
    name_->setObjectName(QStringLiteral("quick-phrase-name-field"));
    name_->setMaxLength(kQuickPhraseNameMax);
    column->addWidget(name_);
    column->addWidget(new QLabel(l.chatQuickCommandContentLabel(), this));
    content_ = new QPlainTextEdit(phrase_ ? phrase_->content.value_or(QString()) : QString(), this);
    content_->setObjectName(QStringLiteral("quick-phrase-content-field"));
    content_->setPlaceholderText(l.chatQuickCommandContentHint());
    const int line = content_->fontMetrics().lineSpacing();
    // The field is between three and five lines high: a line spacing of 16 gives 60 to 92 pixels.
    // Longer text scrolls.
    content_->setMinimumHeight(line * 3 + 12);
    content_->setMaximumHeight(line * 5 + 12);
    // Cuts the text at the limit, counted in UTF-16 units, and moves the caret to its end.
    // setPlainText fires this signal again, but the nested call finds exactly 1000 units and
    // returns, so there is no endless loop.
    connect(content_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = content_->toPlainText();
        if (text.size() <= kQuickPhraseContentMax) return;
        QTextCursor cursor = content_->textCursor();
        content_->setPlainText(text.left(kQuickPhraseContentMax));
        cursor.setPosition(kQuickPhraseContentMax);
        content_->setTextCursor(cursor);
    });
    column->addWidget(content_);
    column->addWidget(new QLabel(l.chatQuickPhraseScopeLabel(), this));
    auto* chips = new QHBoxLayout();
    std::vector<QuickCommandScope> scopes{QuickCommandScope::all, QuickCommandScope::agents};
    // The conversation choice needs a conversation to belong to. A phrase that already has that
    // scope gets the chip anyway, so its current choice is visible.
    if (conversationKey_ || (phrase_ && phrase_->scope == QuickCommandScope::conversation))
        scopes.push_back(QuickCommandScope::conversation);
    for (QuickCommandScope s : scopes) {
        auto* chip = new QPushButton(quickPhraseScopeLabel(s), this);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, s] { chooseScope(s); });
        chips_.emplace_back(s, chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    auto* footer = new QHBoxLayout();
    if (phrase_) {
        auto* del = new QPushButton(l.commonDelete(), this);
        del->setObjectName(QStringLiteral("quick-phrase-delete"));
        connect(del, &QPushButton::clicked, this, [this] { remove(); });
        footer->addWidget(del);
    }
    auto* cancel = new QPushButton(l.commonCancel(), this);
    connect(cancel, &QPushButton::clicked, this, [this] { closeForm(); });
    footer->addWidget(cancel);
    footer->addStretch(1);
    save_ = new QPushButton(l.commonSave(), this);
    save_->setObjectName(QStringLiteral("quick-phrase-save"));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    footer->addWidget(save_);
    column->addLayout(footer);
    connect(name_, &QLineEdit::textChanged, this, [this] { refreshSave(); });
    connect(name_, &QLineEdit::returnPressed, content_, qOverload<>(&QWidget::setFocus));
    chooseScope(scopeChoice_);
    refreshSave();
    // Focus is asked for on the next pass of the event loop, as the form is put into its sheet
    // only after this constructor. With name_ as context the call is dropped if the field is gone
    // by then.
    QTimer::singleShot(0, name_, qOverload<>(&QWidget::setFocus));
}

void QuickCommandEditForm::chooseScope(QuickCommandScope scope)
{
    scopeChoice_ = scope;
    // A click toggles a checkable button by itself, so clicking the chosen chip would clear it.
    // Setting each chip from the choice puts the mark back and keeps exactly one chip checked.
    for (auto& [s, chip] : chips_) chip->setChecked(s == scope);
}

void QuickCommandEditForm::refreshSave()
{
    save_->setEnabled(!name_->text().trimmed().isEmpty());
}

// Adds a new phrase or updates the one being edited, then closes the form. The name is trimmed,
// the content is stored as typed. The name is tested again here because save() is public and can
// be called without the button.
void QuickCommandEditForm::save()
{
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) return;
    auto phrases = scope_.read(quickCommandsProvider.notifier);
    const QString content = content_->toPlainText();
    if (!phrase_) {
        phrases->add(name, content, scopeChoice_, conversationKey_);
    } else {
        // Only the conversation scope keeps a key. The form's conversation wins over the one
        // stored with the phrase, which is the fallback when the form was opened without any;
        // switching to another scope drops the key.
        const std::optional<QString> key = scopeChoice_ == QuickCommandScope::conversation
                                               ? (conversationKey_ ? conversationKey_ : phrase_->conversationKey)
                                               : std::nullopt;
        phrases->update(phrase_->id, name, content, scopeChoice_, key);
    }
    closeForm();
}

void QuickCommandEditForm::remove()
{
    if (phrase_) scope_.read(quickCommandsProvider.notifier)->remove(phrase_->id);
    closeForm();
}

// Does nothing when the form is not inside a modal sheet.
void QuickCommandEditForm::closeForm()
{
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(this)) sheet->closeWith();
}

Task<void> showQuickCommandPopover(QWidget* context, ProviderContainer& scope, QuickCommandPopoverArgs args)
{
    // The context is checked again after seeding, because seeding notifies the provider and its
    // window is needed next.
    QPointer<QWidget> alive(context);
    scope.read(quickCommandsProvider.notifier)->seedIfNeeded(defaultQuickCommandSeeds());
    if (!alive) co_return;
    auto* shell = new QuickCommandShell(scope, context->window(), std::move(args));
    auto closing = shell->closed();
    // The shell schedules its own deletion when it closes, so nothing here may use it after the
    // await.
    co_await std::move(closing);
}

// Looks only at the window's direct children, where shells are created, and skips those already
// hidden by close().
QuickCommandShell* openQuickCommandShell(const QWidget* window)
{
    for (QuickCommandShell* shell : window->findChildren<QuickCommandShell*>(QString(), Qt::FindDirectChildrenOnly))
        if (shell->isVisible()) return shell;
    return nullptr;
}
