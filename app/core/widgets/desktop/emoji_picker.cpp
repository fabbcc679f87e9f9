/*
 * Shows a floating card of emojis, with optional collection and sticker tabs, and inserts picked
 * glyphs into text fields. showDesktopEmojiPicker() creates an EmojiPickerShell that covers the
 * whole window, and waits until it closes. The shell places an EmojiPickerCard near the anchor and
 * dismisses itself on Escape, on a press outside the card or on an emoji pick. The card builds one
 * tab's body at a time and replaces it on each tab change, so a body keeps no state between
 * visits. The insertGlyphAtCursor() overloads stand apart from the picker and leave the new text
 * and caret to insertGlyphAt().
 */
#include "app/core/widgets/desktop/emoji_picker.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/stickers/app_assets.h"
#include "app/core/stickers/emoji_glyphs.h"
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/widgets/shared/kit_shadow_layer.h"
#include "app/core/widgets/shared/sticker_views.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kPickerCardWidth = 360;
constexpr int kPickerTabbedHeight = 440;

// A 32 x 32 (or given) tappable cell with the hover colour and corner radius 8.
class PickerCell : public QToolButton {
public:
    // The hover colour is read from the parent's palette here, once. The parent must therefore
    // already sit under the right theme, even though the layout that later receives the cell gives
    // it another parent.
    PickerCell(int side, int radius, QWidget* parent = nullptr) : QToolButton(parent)
    {
        setFixedSize(side, side);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        const AppPalette& p = AppPaletteContext::palette(parent);
        setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                     "QToolButton:hover, QToolButton:checked { background: %2; }")
                          .arg(radius)
                          .arg(p.tintSubtle().name(QColor::HexArgb)));
    }
};

// Tiles flowing left to right, 4 apart.
QWidget* pickerTileFlow(const QStringList& emojis, const std::function<void(QString)>& onEmoji, QWidget* owner)
{
    auto* flow = new QWidget();
    auto* grid = new QGridLayout(flow);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    // This is (360 - 16 - 12) / 36 = 9 tiles a row, each taking 32 plus a gap of 4; the 16 covers
    // the body's side margins of 8. Tile 10 then lands in row 1, column 1.
    const int perRow = (kPickerCardWidth - 16 - 12) / 36;
    int i = 0;
    for (const QString& emoji : emojis) {
        auto* tile = new PickerCell(32, 8, owner);
        tile->setObjectName(QStringLiteral("emojiTile"));
        tile->setAccessibleName(emoji);
        auto* glyph = new EmojiGlyphText(emoji, 22, tile);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        glyph->move((32 - glyph->sizeHint().width()) / 2, (32 - glyph->sizeHint().height()) / 2);
        QObject::connect(tile, &QToolButton::clicked, tile, [onEmoji, emoji] { onEmoji(emoji); });
        grid->addWidget(tile, i / perRow, i % perRow);
        ++i;
    }
    // The empty column after the last tile takes the spare width, which keeps the tiles packed to
    // the left.
    grid->setColumnStretch(perRow, 1);
    return flow;
}

} // namespace

// Prefers a spot 8 right of and below the anchor, flips to the other side where that would
// overflow, then clamps to margins of 16, or 24 at the top. In an 800 by 600 window, a 360 by 440
// card at anchor (100, 100) goes to (108, 108), while anchor (700, 500) flips it to (332, 52). The
// outer max() comes last, so in a window too small for the card the left and top margins win.
QRect placeEmojiPickerCard(QPoint anchor, QSize window, QSize card)
{
    const int W = window.width();
    const int H = window.height();
    const int w = std::min(card.width(), kPickerCardWidth);
    const int h = std::max(0, std::min(card.height(), H - 24 - 16));
    int x = anchor.x() + 8;
    if (x + w > W - 16) x = anchor.x() - 8 - w;
    x = std::max(16, std::min(x, W - w - 16));
    int y = anchor.y() + 8;
    if (y + h > H - 16) y = anchor.y() - 8 - h;
    y = std::max(24, std::min(y, H - h - 16));
    return QRect(x, y, w, h);
}

std::vector<EmojiPickerTab> emojiPickerTabs(bool collection, bool stickers)
{
    std::vector<EmojiPickerTab> tabs{EmojiPickerTab::emoji};
    if (collection) tabs.push_back(EmojiPickerTab::collection);
    if (stickers) tabs.push_back(EmojiPickerTab::stickers);
    return tabs;
}

const QStringList& emojiPickerFixedSet()
{
    // Each literal but the last ends in a space, because adjacent literals are joined and two
    // emojis would otherwise merge. Splitting at spaces keeps a sequence of several code points,
    // such as the one with the joiner U+200D, as one entry. The list is built on first use and the
    // returned reference stays valid.
    static const QStringList set = QString::fromUtf8(
        "😀 😂 🤣 😅 😊 🥰 😍 😘 😎 🤔 😴 😭 🥺 😡 🥳 🤩 😏 🤗 😢 😱 🫠 🫡 😇 🙃 \U0001F636\u200D\U0001F32B\uFE0F 🤐 🤯 🥵 "
        "🥶 😬 😮 👍 👎 👏 🙏 🤝 💪 🫶 🙌 \u270C\uFE0F 👌 🤞 🤟 🤙 🫰 👋 🤚 \u261D\uFE0F 👇 👈 👉 \u2764\uFE0F 💔 💯 🔥 ⭐ ✨ "
        "🎉 🎊 💖 💕 💋 😻 🥹 😤 🤤 😋 🤓 😜 🤪 🤡 🌹 🌸 🌞 🌙 ☕ 🍕 🍻 🎂 🎁 🎵 🐶")
                                    .split(u' ', Qt::SkipEmptyParts);
    return set;
}

// asset_ is worked out from the member emoji_, as the parameter has been moved from by then;
// emoji_ must therefore be declared before asset_. The widget sizes itself at once because the
// picker centres it in its cells by hand, without a layout.
EmojiGlyphText::EmojiGlyphText(QString emoji, double fontSize, QWidget* parent)
    : QWidget(parent), emoji_(std::move(emoji)), fontSize_(fontSize), asset_(emojiGlyphAssetOf(emoji_).has_value())
{
    setAccessibleName(emoji_);
    resize(sizeHint());
}

QSizeF EmojiGlyphText::glyphSize() const
{
    if (asset_) return emojiGlyphBox(fontSize_);
    QFont f = font();
    f.setPixelSize(static_cast<int>(fontSize_));
    return QFontMetricsF(f).size(Qt::TextSingleLine, emoji_);
}

QSize EmojiGlyphText::sizeHint() const
{
    return glyphSize().toSize().expandedTo(QSize(1, 1));
}

void EmojiGlyphText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (asset_) {
        const QSizeF box = emojiGlyphBox(fontSize_);
        const qreal dpr = devicePixelRatioF();
        // The image is loaded in device pixels and drawn into the logical box, so it stays sharp
        // on scaled screens: a box of 22 by 22 at ratio 2 loads 44 by 44.
        const QImage image = loadAppAsset(*emojiGlyphAssetOf(emoji_), (box * dpr).toSize());
        painter.drawImage(QRectF(QPointF(0, (height() - box.height()) / 2), box), image);
        return;
    }
    QFont f = font();
    f.setPixelSize(static_cast<int>(fontSize_));
    painter.setFont(f);
    painter.drawText(rect(), Qt::AlignCenter, emoji_);
}

EmojiPickerCard::EmojiPickerCard(std::function<void(QString)> onEmoji, EmojiPickerOptions options, QWidget* parent)
    : QWidget(parent), onEmoji_(std::move(onEmoji)), options_(std::move(options))
{
    setObjectName(QStringLiteral("emojiPickerCard"));
    setAttribute(Qt::WA_StyledBackground, false);
    // buildBody() depends on the number of tabs, so tabs_ must be filled before the first body is
    // built. The emoji tab is always present and comes first.
    tabs_ = emojiPickerTabs(static_cast<bool>(options_.collectedGridBuilder), static_cast<bool>(options_.onSticker));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (tabs_.size() > 1) {
        strip_ = new QWidget();
        strip_->setObjectName(QStringLiteral("emojiPickerTabs"));
        auto* row = new QHBoxLayout(strip_);
        row->setContentsMargins(4, 4, 4, 4);
        row->setSpacing(4);
        for (size_t i = 0; i < tabs_.size(); ++i) {
            auto* cell = new PickerCell(32, 8, this);
            cell->setObjectName(QStringLiteral("emojiPickerTab"));
            cell->setCheckable(true);
            cell->setChecked(i == 0);
            if (tabs_[i] == EmojiPickerTab::emoji) {
                auto* g = new EmojiGlyphText(QStringLiteral("😀"), 18, cell);
                g->setAttribute(Qt::WA_TransparentForMouseEvents);
                g->move((32 - g->width()) / 2, (32 - g->height()) / 2);
            } else if (tabs_[i] == EmojiPickerTab::collection) {
                cell->setText(QStringLiteral("\u2606"));
            } else {
                const StickerPack* pack = StickerCatalog::packById(QStringLiteral("spark"));
                auto* cover = new StickerView(pack->assetPathOf(pack->coverId), 24, cell);
                cover->setAttribute(Qt::WA_TransparentForMouseEvents);
                cover->move(4, 4);
            }
            connect(cell, &QToolButton::clicked, this, [this, i] { selectTab(static_cast<int>(i)); });
            row->addWidget(cell);
        }
        row->addStretch(1);
        column->addWidget(strip_);
        setFixedSize(kPickerCardWidth, kPickerTabbedHeight);
    } else {
        setFixedWidth(kPickerCardWidth);
    }
    body_ = buildBody(tabs_[0]);
    column->addWidget(body_, 1);
    if (tabs_.size() <= 1) setFixedHeight(body_->sizeHint().height());
    // Beside the card, as the card clips its own painting to its corners.
    new KitShadowLayer(this, kitFloatingShadows(), 10);
}

// An index out of range is ignored. A click toggles a checkable cell by itself, so each cell's
// state is set again; without that, clicking the current tab would leave it unchecked. The cells
// are found in the order they were added, which matches tabs_.
void EmojiPickerCard::selectTab(int index)
{
    if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
    selected_ = index;
    if (strip_) {
        const auto cells = strip_->findChildren<QToolButton*>(QStringLiteral("emojiPickerTab"));
        for (int i = 0; i < cells.size(); ++i) cells[i]->setChecked(i == index);
    }
    QWidget* next = buildBody(tabs_[static_cast<size_t>(index)]);
    // The layout hands back the old item, which is ours to delete.
    delete layout()->replaceWidget(body_, next);
    body_->deleteLater();
    body_ = next;
    body_->show();
}

QWidget* EmojiPickerCard::buildBody(EmojiPickerTab tab)
{
    if (tab == EmojiPickerTab::collection) {
        // The builder runs on each visit to the tab and selectTab() deletes the body it replaces,
        // so it must return a new widget each time. Its result is used as it is, without the
        // scroll area below, and keeps its own object name if it has one.
        QWidget* grid = options_.collectedGridBuilder(3);
        grid->setObjectName(grid->objectName().isEmpty() ? QStringLiteral("pickerCollection") : grid->objectName());
        return grid;
    }
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    if (tab == EmojiPickerTab::stickers) {
        content->setObjectName(QStringLiteral("pickerStickerGrid"));
        auto* grid = new QGridLayout();
        column->setContentsMargins(12, 12, 12, 12);
        grid->setSpacing(8);
        const StickerPack* pack = StickerCatalog::packById(QStringLiteral("spark"));
        int i = 0;
        for (const StickerDef& def : pack->stickers) {
            // Three cells of 104, two gaps of 8 and side margins of 12 take 352 of the card's 360.
            // The view of 88 sits 8 in from each edge of its cell.
            auto* cell = new PickerCell(104, 10, this);
            cell->setObjectName(QStringLiteral("pickerSticker"));
            cell->setAccessibleName(def.label);
            auto* view = new StickerView(pack->assetPathOf(def.id), 88, cell);
            view->setAttribute(Qt::WA_TransparentForMouseEvents);
            view->move(8, 8);
            auto pick = options_.onSticker;
            // The click handler keeps pointers to the pack and into its sticker list, so both must
            // stay in place for as long as the card lives.
            const StickerDef* d = &def;
            connect(cell, &QToolButton::clicked, this, [pick, pack, d] { pick(*pack, *d); });
            grid->addWidget(cell, i / 3, i % 3);
            ++i;
        }
        column->addLayout(grid);
    } else {
        content->setObjectName(QStringLiteral("pickerEmojiGrid"));
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(0);
        if (!options_.frequentEmojis.isEmpty()) {
            auto* label = new QLabel(appL10n().chatReactionFrequentSection());
            label->setObjectName(QStringLiteral("pickerFrequentLabel"));
            label->setContentsMargins(4, 0, 4, 4);
            label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;")
                                     .arg(AppPaletteContext::palette(this).textSecondary().name()));
            column->addWidget(label);
            column->addWidget(pickerTileFlow(options_.frequentEmojis, onEmoji_, this));
            column->addSpacing(8);
            auto* divider = new QWidget();
            divider->setObjectName(QStringLiteral("pickerFrequentDivider"));
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppPaletteContext::palette(this).divider().name()));
            column->addWidget(divider);
            column->addSpacing(8);
        }
        column->addWidget(pickerTileFlow(emojiPickerFixedSet(), onEmoji_, this));
    }
    column->addStretch(1);
    // A card with a single tab takes its height from the body's size hint, so the content is
    // returned bare. With tabs the card's height is fixed and the content has to scroll.
    if (tabs_.size() <= 1) return content;
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return scroll;
}

void EmojiPickerCard::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(p.divider(), 0.5));
    painter.setBrush(p.surface());
    // Moving in by half the 0.5 pen keeps the whole hairline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
}

EmojiPickerShell::EmojiPickerShell(QWidget* window, QPoint anchorGlobal, std::function<void(QString)> onEmoji,
                                   EmojiPickerOptions options)
    : QWidget(window), anchor_(window->mapFromGlobal(anchorGlobal))
{
    setObjectName(QStringLiteral("emojiPickerShell"));
    setFocusPolicy(Qt::StrongFocus);
    QPointer<EmojiPickerShell> self(this);
    card_ = new EmojiPickerCard(
        [self, onEmoji](QString emoji) {
            // Dismissing first means that onEmoji runs with the picker already hidden. The shell
            // is deleted through deleteLater(), so the card and this callback outlast the click
            // that is being handled.
            if (self) self->dismiss();
            if (onEmoji) onEmoji(emoji);
        },
        std::move(options), this);
    window->installEventFilter(this);
    // The shell fills the window from its origin, so window coordinates such as anchor_ are also
    // its own. place() reads size() and has to come after this.
    setGeometry(window->rect());
    place();
    show();
    raise();
    // Escape reaches keyPressEvent() only while the shell or a widget inside it has the focus.
    setFocus(Qt::PopupFocusReason);
}

void EmojiPickerShell::place()
{
    const QRect r = placeEmojiPickerCard(anchor_, size(), card_->size());
    card_->setGeometry(r);
}

// A second trigger can arrive before the deferred deletion; closing_ makes sure that closed() is
// emitted once.
void EmojiPickerShell::dismiss()
{
    if (closing_) return;
    closing_ = true;
    hide();
    emit closed();
    deleteLater();
}

void EmojiPickerShell::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Presses on bare parts of the card are passed up to the shell as well, hence the test against the
// card's geometry. A press outside closes the picker and goes no further, so the widgets
// underneath do not react to it.
void EmojiPickerShell::mousePressEvent(QMouseEvent* event)
{
    if (!card_->geometry().contains(event->position().toPoint())) dismiss();
}

void EmojiPickerShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

bool EmojiPickerShell::eventFilter(QObject* watched, QEvent* event)
{
    // The shell is a plain child outside any layout, so it has to follow the window's size itself.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

Task<void> showDesktopEmojiPicker(QWidget* context, QPoint anchorGlobal, std::function<void(QString)> onEmoji,
                                  EmojiPickerOptions options)
{
    QWidget* window = context->window();
    auto* shell = new EmojiPickerShell(window, anchorGlobal, std::move(onEmoji), std::move(options));
    Completer<void> done;
    // closed reports an ordinary dismissal, while destroyed covers a shell that is deleted without
    // one, so that the caller does not wait forever.
    QObject::connect(shell, &EmojiPickerShell::closed, shell, [done]() mutable { done.complete(); });
    QObject::connect(shell, &QObject::destroyed, window, [done]() mutable { done.complete(); });
    co_await done.future();
}

void insertGlyphAtCursor(QPlainTextEdit* field, const QString& glyph)
{
    QTextCursor c = field->textCursor();
    const GlyphInsertion next = insertGlyphAt(field->toPlainText(), c.selectionStart(), c.selectionEnd(), glyph);
    // The whole document is replaced inside one edit block, so a single undo takes the insertion
    // back. The caret is set afterwards because insertText() leaves it at the end of the text.
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.insertText(next.text);
    c.endEditBlock();
    c.setPosition(next.caret);
    field->setTextCursor(c);
}

void insertGlyphAtCursor(QLineEdit* field, const QString& glyph)
{
    // selectionStart() gives -1 without a selection, so the cursor position then stands for both
    // ends and nothing is replaced.
    const int start = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    const int end = field->hasSelectedText() ? field->selectionEnd() : field->cursorPosition();
    const GlyphInsertion next = insertGlyphAt(field->text(), start, end, glyph);
    field->setText(next.text);
    // setText() moves the cursor to the end, so the caret has to be placed after it.
    field->setCursorPosition(next.caret);
}
