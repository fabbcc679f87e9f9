/*
 * Filters, draws and reports taps for a searchable list of people and conversations, leaving the
 * choice of what is selected to the owner. Typed text becomes a trimmed, lower-case query that
 * goes to the list model, and the row count left afterwards decides whether the list or a centred
 * placeholder is visible. Entries and selected ids are handed to the same model, which the
 * delegate draws from. Whenever entries arrive, a background pass spells the titles that still
 * lack pinyin and adds the result to the model. The avatar and check widgets can also be used
 * outside the list, and the static check painting needs no widget at all.
 */
#include "app/core/widgets/shared/friend_multi_picker.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/utils/name_search.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int kPickerCheckSize = 20;
constexpr double kPickerCheckRing = 1.5;

// The bar of the optional section header.
class PickerSectionBar : public QWidget {
public:
    explicit PickerSectionBar(QString text) : text_(std::move(text))
    {
        setObjectName(QStringLiteral("pickerSectionHeader"));
        // The font has to be set before the height is taken from its metrics. The extra 16 pixels
        // are the 8 above and 8 below that painting trims off: a font 17 high gives a bar of 33
        // and leaves 17 for the text.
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

} // namespace

namespace {
// Yields positions rather than entries, so a long list is scanned without copying the entries that
// match. An empty query matches all of them.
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
    // The kind picks the widget. A kind other than "group" or "self" gets the unified avatar,
    // where "agent" only sets a flag, so an unknown kind is drawn like a person.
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
    // Clicks pass through the inner avatar to this wrapper, so a row that holds it still receives
    // them.
    inner_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

PickerCheck::PickerCheck(bool selected, bool hideUnselected, bool partial, QWidget* parent)
    : QWidget(parent), selected_(selected), hideUnselected_(hideUnselected), partial_(partial)
{
    setFixedSize(kPickerCheckSize, kPickerCheckSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The order of the tests is the rule: hiding beats partial, and selected beats partial. For
// example, (false, true, true) gives empty, (true, false, true) gives check and (false, false,
// true) gives dash.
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
    QPainter p(this);
    paintLook(p, QRectF(rect()), look(), AppPaletteContext::palette(this));
}

// Only the top-left of the box is used; the mark is 20 by 20 whatever the box measures, so a
// caller that wants it centred must pass a box already placed. The painter's state is saved and
// restored because list delegates share theirs between rows.
void PickerCheck::paintLook(QPainter& p, const QRectF& box, Look look, const AppPalette& pal)
{
    if (look == Look::empty) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // A pen straddles its path, so the circle is inset by half the stroke: it runs from 0.75 to
    // 19.25 and its outer edge lands on 0 and 20, unclipped.
    const QRectF circle = QRectF(0, 0, kPickerCheckSize, kPickerCheckSize)
                              .adjusted(kPickerCheckRing / 2, kPickerCheckRing / 2, -kPickerCheckRing / 2, -kPickerCheckRing / 2);
    const bool filled = look != Look::ring;
    p.setPen(QPen(filled ? KitRoles::accent(pal) : KitRoles::textTertiary(pal), kPickerCheckRing));
    p.setBrush(filled ? KitRoles::accent(pal) : QColor(Qt::transparent));
    p.drawEllipse(circle);
    if (filled) {
        // The glyph sits in a 12-pixel box at the centre.
        const QRectF glyph(4, 4, 12, 12);
        p.setPen(QPen(KitRoles::onAccent(pal), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (look == Look::dash) {
            p.drawLine(QPointF(glyph.left() + 2, glyph.center().y()), QPointF(glyph.right() - 2, glyph.center().y()));
        } else {
            // With the glyph box from 4 to 16, the tick runs from (5.5, 10.5) down to (8.8, 13.5)
            // and up to (14.5, 6.8).
            QPainterPath tick;
            tick.moveTo(glyph.left() + 1.5, glyph.top() + 6.5);
            tick.lineTo(glyph.left() + 4.8, glyph.top() + 9.5);
            tick.lineTo(glyph.right() - 1.5, glyph.top() + 2.8);
            p.drawPath(tick);
        }
    }
    p.restore();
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
    // The clear button follows the raw text while the query follows the trimmed one: typing only
    // spaces shows the button but still lists all entries.
    connect(search_, &QLineEdit::textChanged, this, [this, pill](const QString& text) {
        pill->setShowClear(!text.isEmpty());
        query_ = text.trimmed().toLower();
        refilter();
    });
    if (!inputs_.sectionHeader.isEmpty()) column->addWidget(new PickerSectionBar(inputs_.sectionHeader));
    if (inputs_.extraHeader) column->addWidget(inputs_.extraHeader);

    model_ = new PickerListModel(inputs_.singlePick, this);
    list_ = new PickerListView(this);
    list_->setObjectName(QStringLiteral("pickerList"));
    list_->setAccessibleName(inputs_.sectionHeader.isEmpty() ? inputs_.searchHint : inputs_.sectionHeader);
    list_->setModel(model_);
    delegate_ = new PickerRowDelegate(*model_, [this]() -> const AppPalette& { return AppPaletteContext::palette(this); }, list_);
    // The callback holds a guarded pointer to the viewport, so a picture that arrives after the
    // list is gone repaints nothing.
    auto groups = std::make_shared<GroupPictures>(scope_, PickerRowDelegate::kAvatar, [view = QPointer<QWidget>(list_->viewport())] {
        if (view) view->update();
    });
    delegate_->setAvatarSources(scope_.read(networkImageCacheProvider), std::move(groups), list_->viewport());
    list_->setItemDelegate(delegate_);
    list_->onTap = [this](const QString& id) {
        if (inputs_.onTap) inputs_.onTap(id);
    };
    list_->onHover = [this](int row) { delegate_->setHoveredRow(row); };
    minimalSub_ = scope_.listen(minimalAvatarProvider, [this](const bool& minimal) {
        delegate_->setMinimal(minimal);
        list_->viewport()->update();
    }, true);
    column->addWidget(list_, 1);
    placeholder_ = new QLabel(this);
    placeholder_->setObjectName(QStringLiteral("pickerPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setFont(kitFont(AppTextStyles::bodyMedium()));
    column->addWidget(placeholder_, 1);
    // The model is filled only once the list and placeholder exist, because refilter switches
    // between those two by the model's row count.
    model_->setSelectedIds(inputs_.selectedIds);
    model_->setEntries(inputs_.entries);
    refilter();
    fillPinyin();
}

// The pinyin coroutine shares this flag and may resume after the body is destroyed; clearing it
// here tells the coroutine not to touch the body.
FriendMultiPickerBody::~FriendMultiPickerBody() { *alive_ = false; }

void FriendMultiPickerBody::setEntries(QList<PickerEntry> entries)
{
    inputs_.entries = std::move(entries);
    model_->setEntries(inputs_.entries);
    refilter();
    fillPinyin();
}

// Updates the marks only; the tap callback is not called, so an owner can call this from inside it
// without a loop.
void FriendMultiPickerBody::setSelectedIds(QSet<QString> ids)
{
    inputs_.selectedIds = ids;
    model_->setSelectedIds(std::move(ids));
}

QStringList FriendMultiPickerBody::shownIds() const
{
    QStringList out;
    out.reserve(model_->rowCount());
    for (int row = 0; row < model_->rowCount(); ++row) out.append(model_->at(row).id);
    return out;
}

QRect FriendMultiPickerBody::rowRect(const QString& id) const { return list_->rowRect(model_->rowOf(id)); }

// Under single pick an unselected row also gives empty, so empty alone does not tell whether the
// entry is shown.
PickerCheck::Look FriendMultiPickerBody::checkLook(const QString& id) const
{
    const int row = model_->rowOf(id);
    if (row < 0) return PickerCheck::Look::empty;
    return PickerCheck::lookFor(model_->selectedAt(row), inputs_.singlePick, false);
}

// The label keeps its last text while hidden, hence the visibility test. It is made relative to
// the body, so the answer also holds before the window is shown.
QString FriendMultiPickerBody::placeholderText() const { return placeholder_->isVisibleTo(this) ? placeholder_->text() : QString(); }

void FriendMultiPickerBody::showEvent(QShowEvent*) { stylePlaceholder(); } // the window's palette

void FriendMultiPickerBody::stylePlaceholder()
{
    QPalette qp = placeholder_->palette();
    qp.setColor(QPalette::WindowText, KitRoles::textTertiary(AppPaletteContext::palette(this)));
    placeholder_->setPalette(qp);
}

// No entries at all and no match are told apart by the unfiltered list, so an empty source keeps
// its own text even while a query is typed.
void FriendMultiPickerBody::refilter()
{
    model_->setQuery(query_);
    const bool none = model_->rowCount() == 0;
    if (inputs_.entries.isEmpty())
        placeholder_->setText(inputs_.emptyText.isEmpty() ? appL10n().contactsEmpty() : inputs_.emptyText);
    else if (none)
        placeholder_->setText(inputs_.noMatchText.isEmpty() ? appL10n().contactsNoMatch() : inputs_.noMatchText);
    stylePlaceholder();
    placeholder_->setVisible(none);
    list_->setVisible(!none);
}

// The titles' pinyin, worked out on a worker so a first search finds it ready.
void FriendMultiPickerBody::fillPinyin()
{
    // One pass runs at a time. Entries set meanwhile are picked up by the call at the end of the
    // running pass, which repeats until no title lacks pinyin.
    if (pinyinRunning_) return;
    const QStringList titles = model_->titlesWithoutPinyin();
    if (titles.isEmpty()) return;
    pinyinRunning_ = true;
    // The lambda captures nothing and takes its values as parameters, since a coroutine keeps
    // parameters in its frame while captures would die with the temporary closure.
    fireAndForget("picker.pinyin", [](FriendMultiPickerBody* self, std::shared_ptr<bool> alive, QStringList titles) -> Task<void> {
        // Named first: GCC 12 frees a closure temporary of a co_await expression too early.
        auto spell = [titles] { return pinyinKeysOf(titles); };
        const QHash<QString, PinyinKeys> keys = co_await runOnWorker(std::move(spell));
        // This must come before any use of self, which may be dangling after the wait.
        if (!*alive) co_return;
        // Cleared before the repeat call below, which would otherwise return at once.
        self->pinyinRunning_ = false;
        self->model_->addPinyin(keys);
        self->fillPinyin();
    }(this, alive_, titles));
}
