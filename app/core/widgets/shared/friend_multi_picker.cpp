#include "app/core/widgets/shared/friend_multi_picker.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/utils/name_search.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
constexpr int kPickerCheckSize = 20;
constexpr double kPickerCheckRing = 1.5;
constexpr int kPickerRowAvatar = 44;
constexpr int kPickerDividerIndent = 76;

// The scrolled list: rows sit on it one pitch apart (a row and its divider); it paints the
// dividers, indented past the avatar, and reports its resizes.
class PickerListCanvas : public QWidget {
public:
    void setRows(qsizetype count, int rowHeight)
    {
        count_ = count;
        rowHeight_ = rowHeight;
        setMinimumHeight(count > 0 ? int(count) * (rowHeight + 1) - 1 : 0);
        // Down to the viewport's height at once, so the scroll range never outlives the rows.
        resize(width(), std::max(minimumHeight(), parentWidget() ? parentWidget()->height() : 0));
        update();
    }
    int pitch() const { return rowHeight_ + 1; }
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (onResize) onResize();
    }
    void paintEvent(QPaintEvent* e) override
    {
        if (count_ < 2 || rowHeight_ <= 0) return;
        QPainter p(this);
        const QColor line = KitRoles::divider(AppPaletteContext::palette(this));
        const qsizetype first = std::max<qsizetype>(1, e->rect().top() / pitch());
        const qsizetype last = std::min<qsizetype>(count_ - 1, e->rect().bottom() / pitch() + 1);
        for (qsizetype i = first; i <= last; ++i)
            p.fillRect(QRect(kPickerDividerIndent, int(i) * pitch() - 1, width() - kPickerDividerIndent, 1), line);
    }

private:
    qsizetype count_ = 0;
    int rowHeight_ = 0;
};

// The bar of the optional section header.
class PickerSectionBar : public QWidget {
public:
    explicit PickerSectionBar(QString text) : text_(std::move(text))
    {
        setObjectName(QStringLiteral("pickerSectionHeader"));
        setFont(kitFont(AppTextStyles::bodySmall(), 500));
        setAccessibleName(text_);
        setFixedHeight(fontMetrics().height() + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.fillRect(rect(), KitRoles::pageBackground(pal));
        p.setPen(KitRoles::textSecondary(pal));
        p.drawText(rect().adjusted(16, 8, -16, -8), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

private:
    QString text_;
};

// The row title: one line that ends in an ellipsis when the row is narrow.
class PickerTitle : public QWidget {
public:
    PickerTitle(QString text, bool subtitle = false) : text_(std::move(text)), subtitle_(subtitle)
    {
        setObjectName(subtitle ? QStringLiteral("pickerRowSubtitle") : QStringLiteral("pickerRowTitle"));
        setFont(kitFont(subtitle ? AppTextStyles::bodySmall() : AppTextStyles::bodyLarge()));
        setSizePolicy(subtitle ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAccessibleName(text_);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return subtitle_ ? sizeHint() : QSize(0, fontMetrics().height()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppPalette& pal = AppPaletteContext::palette(this);
        p.setPen(subtitle_ ? KitRoles::textSecondary(pal) : KitRoles::textPrimary(pal));
        const QString shown = subtitle_ ? text_ : fontMetrics().elidedText(text_, Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    QString text_;
    bool subtitle_;
};

} // namespace

namespace {
QList<qsizetype> matchingPickerEntries(const QList<PickerEntry>& entries, const QString& query)
{
    QList<qsizetype> shown;
    shown.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (query.isEmpty() || searchMatches(entries[i].title, query)) shown.push_back(i);
    return shown;
}
} // namespace

QList<PickerEntry> filterPickerEntries(const QList<PickerEntry>& entries, const QString& query)
{
    if (query.isEmpty()) return entries;
    QList<PickerEntry> shown;
    for (qsizetype i : matchingPickerEntries(entries, query)) shown.push_back(entries[i]);
    return shown;
}

PickerEntryAvatar::PickerEntryAvatar(ProviderContainer& scope, const PickerEntry& entry, int size, QWidget* parent)
    : QWidget(parent), size_(size)
{
    setFixedSize(size, size);
    if (entry.kind == QLatin1String("group")) {
        inner_ = new GroupChatListAvatar(scope, entry.id, size, /*minimalAllowed=*/false, this);
    } else if (entry.kind == QLatin1String("self")) {
        inner_ = new SelfNoteAvatar(scope, size, this);
    } else {
        UnifiedAvatarOptions options;
        options.name = entry.title;
        options.agent = entry.kind == QLatin1String("agent");
        options.size = size;
        options.avatarUrl = entry.avatarUrl;
        inner_ = new UnifiedAvatar(scope, options, this);
    }
    inner_->setGeometry(0, 0, size, size);
    inner_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

PickerCheck::PickerCheck(bool selected, bool hideUnselected, bool partial, QWidget* parent)
    : QWidget(parent), selected_(selected), hideUnselected_(hideUnselected), partial_(partial)
{
    setFixedSize(kPickerCheckSize, kPickerCheckSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

PickerCheck::Look PickerCheck::lookFor(bool selected, bool hideUnselected, bool partial)
{
    if (hideUnselected && !selected) return Look::empty;
    if (selected) return Look::check;
    return partial ? Look::dash : Look::ring;
}

void PickerCheck::setSelected(bool selected)
{
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void PickerCheck::paintEvent(QPaintEvent*)
{
    const Look look = this->look();
    if (look == Look::empty) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = AppPaletteContext::palette(this);
    const QRectF circle = QRectF(rect()).adjusted(kPickerCheckRing / 2, kPickerCheckRing / 2,
                                                   -kPickerCheckRing / 2, -kPickerCheckRing / 2);
    const bool filled = look != Look::ring;
    p.setPen(QPen(filled ? KitRoles::accent(pal) : KitRoles::textTertiary(pal), kPickerCheckRing));
    p.setBrush(filled ? KitRoles::accent(pal) : QColor(Qt::transparent));
    p.drawEllipse(circle);
    if (!filled) return;
    // The glyph sits in a 12-pixel box at the centre.
    const QRectF glyph(4, 4, 12, 12);
    p.setPen(QPen(KitRoles::onAccent(pal), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (look == Look::dash) {
        p.drawLine(QPointF(glyph.left() + 2, glyph.center().y()), QPointF(glyph.right() - 2, glyph.center().y()));
        return;
    }
    QPainterPath tick;
    tick.moveTo(glyph.left() + 1.5, glyph.top() + 6.5);
    tick.lineTo(glyph.left() + 4.8, glyph.top() + 9.5);
    tick.lineTo(glyph.right() - 1.5, glyph.top() + 2.8);
    p.drawPath(tick);
}

PickerRow::PickerRow(ProviderContainer& scope, const PickerEntry& entry, bool selected, bool singlePick,
                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), selected_(selected), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("pickerRow"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(16, 12, 16, 12);
    line->setSpacing(0);
    line->addWidget(new PickerEntryAvatar(scope, entry, kPickerRowAvatar));
    line->addSpacing(16);
    line->addWidget(new PickerTitle(entry.title), 1);
    if (!entry.subtitle.isEmpty()) {
        line->addSpacing(12);
        line->addWidget(new PickerTitle(entry.subtitle, /*subtitle=*/true));
    }
    line->addSpacing(12);
    check_ = new PickerCheck(selected, singlePick);
    line->addWidget(check_);
}

void PickerRow::setSelected(bool selected)
{
    if (selected_ == selected) return;
    selected_ = selected;
    check_->setSelected(selected);
    update();
}

void PickerRow::enterEvent(QEnterEvent*)
{
    if (hovered_) return;
    hovered_ = true;
    update();
}

void PickerRow::leaveEvent(QEvent*)
{
    if (!hovered_) return;
    hovered_ = false;
    update();
}

void PickerRow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

void PickerRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppPalette& pal = AppPaletteContext::palette(this);
    p.fillRect(rect(), selected_ ? KitRoles::selectedRowFill(pal) : KitRoles::surface(pal));
    if (hovered_ && !selected_) p.fillRect(rect(), KitRoles::rowHighlight(pal));
}

FriendMultiPickerBody::FriendMultiPickerBody(ProviderContainer& scope, FriendMultiPickerInputs inputs, QWidget* parent)
    : QWidget(parent), scope_(scope), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("friendMultiPicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* searchBox = new QWidget(this);
    auto* searchPad = new QHBoxLayout(searchBox);
    searchPad->setContentsMargins(16, 16, 0, 16);
    auto* pill = new DesktopSearchField({.hint = inputs_.searchHint}, searchBox);
    search_ = pill->field();
    search_->setObjectName(QStringLiteral("pickerSearch"));
    searchPad->addWidget(pill);
    column->addWidget(searchBox);
    connect(search_, &QLineEdit::textChanged, this, [this, pill](const QString& text) {
        pill->setShowClear(!text.isEmpty());
        query_ = text.trimmed().toLower();
        refilter();
    });
    if (!inputs_.sectionHeader.isEmpty()) column->addWidget(new PickerSectionBar(inputs_.sectionHeader));
    if (inputs_.extraHeader) column->addWidget(inputs_.extraHeader);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new PickerListCanvas;
    canvas->onResize = [this] { placeVisibleRows(); };
    list_ = canvas;
    scroll_->setWidget(list_);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeVisibleRows(); });
    column->addWidget(scroll_, 1);
    placeholder_ = new QLabel(this);
    placeholder_->setObjectName(QStringLiteral("pickerPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setFont(kitFont(AppTextStyles::bodyMedium()));
    column->addWidget(placeholder_, 1);
    refilter();
}

FriendMultiPickerBody::~FriendMultiPickerBody()
{
    // The list goes with the base class, after this body's members: it must not call back into them.
    disconnect(scroll_->verticalScrollBar(), nullptr, this, nullptr);
    static_cast<PickerListCanvas*>(list_)->onResize = nullptr;
}

void FriendMultiPickerBody::setEntries(QList<PickerEntry> entries)
{
    inputs_.entries = std::move(entries);
    dropBuiltRows();
    refilter();
}

void FriendMultiPickerBody::setSelectedIds(QSet<QString> ids)
{
    inputs_.selectedIds = std::move(ids);
    for (PickerRow* row : std::as_const(built_)) row->setSelected(inputs_.selectedIds.contains(row->property("entryId").toString()));
}

QList<PickerRow*> FriendMultiPickerBody::rows()
{
    placeRows(0, shown_.size());
    return placed_;
}

QString FriendMultiPickerBody::placeholderText() const { return placeholder_->isVisibleTo(this) ? placeholder_->text() : QString(); }

void FriendMultiPickerBody::showEvent(QShowEvent*) { stylePlaceholder(); } // the window's palette

void FriendMultiPickerBody::stylePlaceholder()
{
    QPalette qp = placeholder_->palette();
    qp.setColor(QPalette::WindowText, KitRoles::textTertiary(AppPaletteContext::palette(this)));
    placeholder_->setPalette(qp);
}

void FriendMultiPickerBody::refilter()
{
    shown_ = matchingPickerEntries(inputs_.entries, query_);
    const bool none = shown_.isEmpty();
    if (inputs_.entries.isEmpty())
        placeholder_->setText(inputs_.emptyText.isEmpty() ? appL10n().contactsEmpty() : inputs_.emptyText);
    else if (none)
        placeholder_->setText(inputs_.noMatchText.isEmpty() ? appL10n().contactsNoMatch() : inputs_.noMatchText);
    stylePlaceholder();
    placeholder_->setVisible(none);
    scroll_->setVisible(!none);
    // Every row has the same height: the first one built gives it.
    if (!none && rowHeight_ == 0) rowHeight_ = rowFor(shown_.front())->sizeHint().height();
    static_cast<PickerListCanvas*>(list_)->setRows(shown_.size(), rowHeight_);
    placeVisibleRows();
}

void FriendMultiPickerBody::placeVisibleRows()
{
    if (shown_.isEmpty() || rowHeight_ == 0) return placeRows(0, 0);
    const int pitch = rowHeight_ + 1;
    const int top = scroll_->verticalScrollBar()->value();
    const int height = std::max(scroll_->viewport()->height(), pitch);
    placeRows(std::max(0, top - pitch) / pitch, std::min<qsizetype>(shown_.size(), (top + height) / pitch + 2));
}

void FriendMultiPickerBody::placeRows(qsizetype from, qsizetype to)
{
    QList<PickerRow*> placed;
    placed.reserve(std::max<qsizetype>(0, to - from));
    const int pitch = rowHeight_ + 1;
    for (qsizetype i = from; i < to; ++i) {
        PickerRow* row = rowFor(shown_[i]);
        row->setGeometry(0, int(i) * pitch, list_->width(), rowHeight_);
        placed.push_back(row);
    }
    const QSet<PickerRow*> staying(placed.cbegin(), placed.cend());
    for (PickerRow* row : placed_)
        if (!staying.contains(row)) row->hide();
    for (PickerRow* row : placed) row->show();
    placed_ = std::move(placed);
}

PickerRow* FriendMultiPickerBody::rowFor(qsizetype index)
{
    if (PickerRow* row = built_.value(index)) return row;
    const PickerEntry& entry = inputs_.entries[index];
    const QString id = entry.id;
    auto* row = new PickerRow(scope_, entry, inputs_.selectedIds.contains(id), inputs_.singlePick, [this, id] {
        if (inputs_.onTap) inputs_.onTap(id);
    }, list_);
    row->setProperty("entryId", id);
    row->hide(); // shown once placed, not with the list
    built_.insert(index, row);
    return row;
}

void FriendMultiPickerBody::dropBuiltRows()
{
    qDeleteAll(built_);
    built_.clear();
    placed_.clear();
    rowHeight_ = 0;
}
