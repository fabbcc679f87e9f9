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
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kPickerCheckSize = 20;
constexpr double kPickerCheckRing = 1.5;
constexpr int kPickerRowAvatar = 44;
constexpr int kPickerDividerIndent = 76;

// The divider between two rows, indented past the avatar.
class PickerDivider : public QWidget {
public:
    PickerDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(kPickerDividerIndent, 0, width() - kPickerDividerIndent, 1),
                   KitRoles::divider(AppPaletteContext::palette(this)));
    }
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

QList<PickerEntry> filterPickerEntries(const QList<PickerEntry>& entries, const QString& query)
{
    if (query.isEmpty()) return entries;
    QList<PickerEntry> shown;
    for (const PickerEntry& e : entries)
        if (searchMatches(e.title, query)) shown.push_back(e);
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
        rebuild();
    });
    if (!inputs_.sectionHeader.isEmpty()) column->addWidget(new PickerSectionBar(inputs_.sectionHeader));
    if (inputs_.extraHeader) column->addWidget(inputs_.extraHeader);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    listColumn_ = new QVBoxLayout(list_);
    listColumn_->setContentsMargins(0, 0, 0, 0);
    listColumn_->setSpacing(0);
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);
    placeholder_ = new QLabel(this);
    placeholder_->setObjectName(QStringLiteral("pickerPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setFont(kitFont(AppTextStyles::bodyMedium()));
    column->addWidget(placeholder_, 1);
    rebuild();
}

void FriendMultiPickerBody::setEntries(QList<PickerEntry> entries)
{
    inputs_.entries = std::move(entries);
    rebuild();
}

void FriendMultiPickerBody::setSelectedIds(QSet<QString> ids)
{
    inputs_.selectedIds = std::move(ids);
    for (PickerRow* row : rows_) row->setSelected(inputs_.selectedIds.contains(row->property("entryId").toString()));
}

QString FriendMultiPickerBody::placeholderText() const { return placeholder_->isVisibleTo(this) ? placeholder_->text() : QString(); }

void FriendMultiPickerBody::showEvent(QShowEvent*) { stylePlaceholder(); } // the window's palette

void FriendMultiPickerBody::stylePlaceholder()
{
    QPalette qp = placeholder_->palette();
    qp.setColor(QPalette::WindowText, KitRoles::textTertiary(AppPaletteContext::palette(this)));
    placeholder_->setPalette(qp);
}

void FriendMultiPickerBody::rebuild()
{
    while (QLayoutItem* item = listColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    const QList<PickerEntry> shown = filterPickerEntries(inputs_.entries, query_);
    const bool none = shown.isEmpty();
    if (inputs_.entries.isEmpty())
        placeholder_->setText(inputs_.emptyText.isEmpty() ? appL10n().contactsEmpty() : inputs_.emptyText);
    else if (none)
        placeholder_->setText(inputs_.noMatchText.isEmpty() ? appL10n().contactsNoMatch() : inputs_.noMatchText);
    stylePlaceholder();
    placeholder_->setVisible(none);
    list_->parentWidget()->parentWidget()->setVisible(!none);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const PickerEntry& entry = shown[i];
        if (i > 0) listColumn_->addWidget(new PickerDivider);
        const QString id = entry.id;
        auto* row = new PickerRow(scope_, entry, inputs_.selectedIds.contains(id), inputs_.singlePick, [this, id] {
            if (inputs_.onTap) inputs_.onTap(id);
        });
        row->setProperty("entryId", id);
        listColumn_->addWidget(row);
        rows_.push_back(row);
    }
    listColumn_->addStretch(1);
}
