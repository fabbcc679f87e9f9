/*
 * Assembles both search inputs from the same parts: a painted glyph and a frameless QLineEdit in a
 * row, wrapped by an InputFocusFill pill. Small event filters, owned by the widget they watch, add
 * the theme colours, the editing keys and the clear tap without subclassing QLineEdit. Text leaves
 * through the line edit's own signals: DesktopSearchField turns returnPressed into submitted, and
 * AppBarSearchField passes textChanged to its callback. The optical lift is measured once, in the
 * constructors, before the line edit that needs it is built.
 */
#include "app/core/widgets/desktop/desktop_search_field.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/hoverable.h"
#include "app/core/widgets/shared/ime_enter_guard.h"
#include "app/core/widgets/shared/input_focus_fill.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace {

enum class SearchGlyphKind { search, pencil, cancel };

// The small line glyphs of the search pills.
class SearchGlyph : public QWidget {
public:
    SearchGlyph(SearchGlyphKind kind, int size, KitRole role, QWidget* parent = nullptr)
        : QWidget(parent), kind_(kind), role_(role)
    {
        setFixedSize(size, size);
        // Presses fall through to the widget below, which is how the clear glyph's clicks reach
        // its button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setRole(KitRole role)
    {
        role_ = role;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = role_(AppPaletteContext::palette(this));
        // The shapes are fractions of the widget's width. At size 18 the pen is 1.8 wide, the lens
        // spans 2.7 to 12.6 and the handle runs from 11.16 to 15.84; below size 15 the pen stays
        // at 1.5.
        const double s = width();
        painter.setPen(QPen(color, std::max(1.5, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        switch (kind_) {
        case SearchGlyphKind::search:
            painter.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.55, s * 0.55));
            painter.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.88, s * 0.88));
            break;
        case SearchGlyphKind::pencil:
            painter.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.78, s * 0.22));
            painter.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.3, s * 0.82));
            break;
        case SearchGlyphKind::cancel:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(0, 0, s, s));
            // The cross takes the surface colour, so it looks cut out of the disc.
            painter.setPen(QPen(AppPaletteContext::palette(this).surface(), std::max(1.2, s / 10), Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
            painter.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
            break;
        }
    }

private:
    SearchGlyphKind kind_;
    KitRole role_;
};

// Keeps Backspace and Delete inside the field ahead of the page's shortcuts.
class SearchFieldEditKeys : public QObject {
public:
    explicit SearchFieldEditKeys(QLineEdit* field) : QObject(field) { field->installEventFilter(this); }

protected:
    // Qt sends ShortcutOverride before it matches shortcuts, and accepting it makes the key arrive
    // as an ordinary key press instead. Only the key is compared, so combinations such as
    // Ctrl+Backspace are kept too. Returning false still lets the field see the event.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) event->accept();
        return false;
    }
};

// Gives the field its text and hint colours of the palette in force where it is shown (it is
// built before it knows its theme).
class SearchFieldTint : public QObject {
public:
    explicit SearchFieldTint(QLineEdit* field) : QObject(field), field_(field)
    {
        field->installEventFilter(this);
        apply();
    }

protected:
    // The palette depends on where the field sits in the widget tree, so it is looked up again
    // after a move to another parent and on each show. The style sheet and palette set by apply()
    // raise neither event, so the filter does not trigger itself.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) apply();
        return false;
    }

private:
    void apply()
    {
        const AppPalette& p = AppPaletteContext::palette(field_);
        field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; color: %1; }")
                                  .arg(p.textPrimary().name(QColor::HexArgb)));
        QPalette pal = field_->palette();
        pal.setColor(QPalette::PlaceholderText, KitRoles::textTertiary(p));
        field_->setPalette(pal);
    }

    QLineEdit* field_;
};

QLineEdit* searchLineEdit(const QString& hint, double lift, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName("searchField");
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->setFrame(false);
    field->setFont(kitFont(AppTextStyles::bodyMedium()));
    // The text is centred in what the margins leave, so a bottom margin raises it by half its
    // size; hence twice the lift. A lift of 1.68 gives 3.36, rounded to a margin of 3, which moves
    // the text up by 1.5.
    field->setTextMargins(0, 0, 0, static_cast<int>(std::lround(2 * lift)));
    new SearchFieldTint(field);
    return field;
}

// The colours are taken from owner's palette when the pill is built. There is no vertical padding
// because the row's fixed height sets the height of the pill.
InputFocusFill* searchPill(QWidget* row, QWidget* owner)
{
    const AppPalette& p = AppPaletteContext::palette(owner);
    auto* fill = new InputFocusFill(row, {.borderRadius = SearchFieldLook::kRadius, .fillColor = p.tintSubtle(),
                                          .focusedFillColor = KitRoles::focusedInputFill(p),
                                          .padding = QMargins(SearchFieldLook::kPaddingH, 0, SearchFieldLook::kPaddingH, 0)},
                                    owner);
    row->setFixedHeight(SearchFieldLook::kPillHeight);
    return fill;
}

} // namespace

double searchFieldOpticalLift()
{
    return cjkPillOpticalLiftFor(AppTextStyles::bodyMedium().pixelSize * AppTextScale::current());
}

DesktopSearchField::DesktopSearchField(Options options, QWidget* parent) : QWidget(parent), lift_(searchFieldOpticalLift())
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(SearchFieldLook::kGap);
    line->addWidget(new SearchGlyph(options.pencil ? SearchGlyphKind::pencil : SearchGlyphKind::search, SearchFieldLook::kIcon,
                                    KitRoles::textTertiary, row));
    field_ = searchLineEdit(options.hint, lift_, row);
    line->addWidget(field_, 1);
    ImeEnterGuard::install(field_);
    new SearchFieldEditKeys(field_);
    // Sends the text as it stands, an empty one included.
    connect(field_, &QLineEdit::returnPressed, this, [this] { emit submitted(field_->text()); });

    clear_ = new Hoverable(
        [](bool hovered) {
            return new SearchGlyph(SearchGlyphKind::cancel, SearchFieldLook::kClearIcon,
                                   hovered ? KitRoles::textPrimary : KitRoles::textTertiary);
        },
        Qt::PointingHandCursor, row);
    clear_->setObjectName("searchClear");
    clear_->setFixedSize(SearchFieldLook::kClearIcon, SearchFieldLook::kClearIcon);
    line->addWidget(clear_);
    // A tap on the clear glyph empties the field (its listeners see the change).
    struct ClearTap : QObject {
        QLineEdit* field;
        ClearTap(QObject* parent, QLineEdit* f) : QObject(parent), field(f) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // clear() emits textChanged only if there was text to remove. Returning false leaves
            // the event to the Hoverable as well.
            if (e->type() == QEvent::MouseButtonRelease) field->clear();
            return false;
        }
    };
    clear_->installEventFilter(new ClearTap(clear_, field_));
    setShowClear(options.showClear);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(searchPill(row, this));
}

// Nothing here ties the button to the text, so the owner calls this as the text becomes empty or
// not. A hidden button gives up its 16 pixels and the gap of 8 to the line edit.
void DesktopSearchField::setShowClear(bool show)
{
    clear_->setVisible(show);
}

AppBarSearchField::AppBarSearchField(QString hint, std::function<void(const QString&)> onChanged, bool autofocus, QWidget* parent)
    : QWidget(parent), lift_(searchFieldOpticalLift()), autofocus_(autofocus)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(SearchFieldLook::kGap);
    line->addWidget(new SearchGlyph(SearchGlyphKind::search, SearchFieldLook::kIcon, KitRoles::textTertiary, row));
    field_ = searchLineEdit(hint, lift_, row);
    line->addWidget(field_, 1);
    // An empty std::function would throw when called, so it is not connected. textChanged also
    // reports changes made by code, such as setText().
    if (onChanged) connect(field_, &QLineEdit::textChanged, this, [onChanged](const QString& text) { onChanged(text); });
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, SearchFieldLook::kAppBarTrailing, 0);
    outer->addWidget(searchPill(row, this));
}

// Takes the focus on the first show only; focusedOnce_ stops a later show, as on a return to the
// page, from pulling it away from another widget.
void AppBarSearchField::showEvent(QShowEvent*)
{
    if (autofocus_ && !focusedOnce_) {
        focusedOnce_ = true;
        field_->setFocus(Qt::OtherFocusReason);
    }
}
