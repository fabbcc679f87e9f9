/*
 * Turns the owner's options into a closed field and a popup list of models. The field's open gives
 * a new panel its own copy of the options; a change of the search text runs rebuild, which refills
 * rows_ and then the list widget in the same order, so a list row is also an index into rows_.
 * Clicks and the Enter keys end in commitAt, which closes the panel and hands the row's value to
 * the field's callback. The field does not store the pick: its text changes when the owner calls
 * setOptions.
 */
#include "app/features/local_agents/presentation/model_picker_field.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/l10n/app_localizations.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kModelRowHeight = 32;
// The limit is exclusive: 8 models show no search field, 9 do.
constexpr int kModelSearchThreshold = 8;
} // namespace

QString ModelPickerOptions::effective() const
{
    // Trimming serves only the test; a value with outer blanks is returned as it stands.
    if (!value.trimmed().isEmpty()) return value;
    return hostDefault.value_or(QString());
}

QList<ModelPickerRow> modelPickerRows(const QStringList& models, const QString& query, bool allowCustom, bool allowHostDefault)
{
    const QString q = query.trimmed();
    QList<ModelPickerRow> rows;
    // This test minds case while the filter below does not: with the model "Alpha", typing "alpha"
    // gives a typed row and "Alpha", typing "Alpha" gives the model alone.
    if (allowCustom && !q.isEmpty() && !models.contains(q)) rows.append({q, true});
    if (allowHostDefault && q.isEmpty()) rows.append({QString(), false, true});
    const QString needle = q.toLower();
    for (const QString& m : models)
        if (needle.isEmpty() || m.toLower().contains(needle)) rows.append({m, false});
    return rows;
}

ModelPickerPanel::ModelPickerPanel(const ModelPickerOptions& options, std::function<void(QString)> commit, QWidget* parent)
    : QFrame(parent, Qt::Popup), options_(options), commit_(std::move(commit))
{
    setObjectName(QStringLiteral("ModelPickerPanel"));
    setFrameShape(QFrame::StyledPanel);
    // Closing deletes the panel, which is why the field holds it in a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (options_.allowCustom || options_.models.size() > kModelSearchThreshold) {
        search_ = new QLineEdit(this);
        search_->setPlaceholderText(l.localAgentsApiModelSearchHint());
        // The focused child gets the keys first, so the panel has to filter them to steer the list
        // while the user types.
        search_->installEventFilter(this);
        auto* holder = new QWidget(this);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(8, 8, 8, 8);
        row->addWidget(search_);
        column->addWidget(holder);
        connect(search_, &QLineEdit::textChanged, this, [this] {
            cursor_ = 0;
            rebuild();
        });
    }
    list_ = new QListWidget(this);
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    list_->setFrameShape(QFrame::NoFrame);
    list_->installEventFilter(this);
    column->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { commitAt(list_->row(item)); });
    if (search_ && !options_.models.isEmpty()) {
        count_ = new QLabel(this);
        count_->setFont(AppTextStyles::bodySmall().font());
        count_->setContentsMargins(12, 6, 12, 6);
        column->addWidget(count_);
    }
    // Must run before the search below, which reads rows_; it selects row 0 for now.
    rebuild();
    // The cursor starts on the current choice: the host-default row while the field follows it.
    const bool following = options_.allowHostDefault && options_.value.trimmed().isEmpty();
    const QString effective = options_.effective();
    const auto at = std::find_if(rows_.begin(), rows_.end(), [&](const ModelPickerRow& r) {
        return following ? r.hostDefault : !r.typed && !r.hostDefault && r.value == effective;
    });
    cursor_ = at == rows_.end() ? 0 : static_cast<int>(at - rows_.begin());
    if (!rows_.isEmpty()) list_->setCurrentRow(cursor_);
    setMinimumWidth(280);
}

void ModelPickerPanel::setQuery(const QString& query)
{
    if (search_) search_->setText(query);
}

QString ModelPickerPanel::countText() const
{
    return count_ ? count_->text() : QString();
}

void ModelPickerPanel::rebuild()
{
    const AppLocalizations& l = appL10n();
    const QString query = search_ ? search_->text() : QString();
    rows_ = modelPickerRows(options_.models, query, options_.allowCustom, options_.allowHostDefault);
    list_->clear();
    // One check mark: the host-default row while the field follows it, else the chosen model.
    const bool following = options_.allowHostDefault && options_.value.trimmed().isEmpty();
    const QString chosen = options_.effective();
    for (const ModelPickerRow& r : rows_) {
        QString text = r.typed ? l.localAgentsModelUseTyped(r.value) : r.hostDefault ? l.localAgentFollowsHostDefault() : r.value;
        // While the field follows the host, effective() may name a listed model, but the tick
        // stays on the host-default row alone.
        const bool checked = r.hostDefault ? following : !following && !r.typed && !chosen.isEmpty() && r.value == chosen;
        if (checked) text += QStringLiteral("  \u2713");
        auto* item = new QListWidgetItem(text, list_);
        item->setSizeHint(QSize(0, kModelRowHeight));
    }
    // This item has no entry in rows_, so a click on it is turned away by the range check in
    // commitAt.
    if (rows_.isEmpty()) list_->addItem(l.localAgentsApiModelNoMatch());
    // Three rows give 3 * 32 + 8 = 104 pixels; nine would give 296 and are held at 280, from where
    // the list scrolls.
    list_->setFixedHeight(std::min(280, static_cast<int>(std::max<qsizetype>(1, rows_.size())) * kModelRowHeight + 8));
    // The inner max keeps the upper bound at 0 for an empty list, as std::clamp needs bounds in
    // order.
    cursor_ = std::clamp(cursor_, 0, std::max(0, static_cast<int>(rows_.size()) - 1));
    if (!rows_.isEmpty()) list_->setCurrentRow(cursor_);
    if (count_) {
        qsizetype matches = 0;
        // Typed and host-default rows are not models and stay out of the match count.
        for (const ModelPickerRow& r : rows_) matches += r.typed || r.hostDefault ? 0 : 1;
        count_->setText(query.trimmed().isEmpty()
                            ? l.localAgentsApiModelTotalCount(static_cast<int>(options_.models.size()))
                            : l.localAgentsApiModelMatchCount(static_cast<int>(matches), static_cast<int>(options_.models.size())));
    }
}

void ModelPickerPanel::moveCursor(int delta)
{
    if (rows_.isEmpty()) return;
    // The cursor stops at both ends and does not wrap.
    cursor_ = std::clamp(cursor_ + delta, 0, static_cast<int>(rows_.size()) - 1);
    list_->setCurrentRow(cursor_);
}

void ModelPickerPanel::commitAt(int row)
{
    if (row < 0 || row >= rows_.size()) return;
    // Value and callback are copied before close(), which sends the panel to deletion, so nothing
    // after it reads a member.
    const QString value = rows_[row].value;
    const auto commit = commit_;
    close();
    if (commit) commit(value);
}

void ModelPickerPanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Down: moveCursor(1); return;
    case Qt::Key_Up: moveCursor(-1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: commitAt(cursor_); return;
    case Qt::Key_Escape: close(); return;
    default: QFrame::keyPressEvent(event);
    }
}

bool ModelPickerPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        // Returning true keeps the key from the child; otherwise the list would also move its own
        // current row, apart from cursor_.
        case Qt::Key_Escape: keyPressEvent(key); return true;
        default: break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

ModelPickerField::ModelPickerField(ModelPickerOptions options, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("model-picker"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    text_ = new QLabel(this);
    row->addWidget(text_, 1);
    row->addWidget(new QLabel(QStringLiteral("\u25BE"), this));
    // Comes last because it runs sync, which writes to text_.
    setOptions(std::move(options));
}

void ModelPickerField::setOptions(ModelPickerOptions options)
{
    options_ = std::move(options);
    sync();
}

QString ModelPickerField::shownText() const
{
    return text_->text();
}

void ModelPickerField::sync()
{
    const AppPalette& p = AppPaletteContext::palette(this);
    const bool empty = options_.value.trimmed().isEmpty();
    // A field that can follow the host names the model it follows, or says it follows it.
    const QString shown = options_.allowHostDefault ? options_.effective() : options_.value;
    const bool named = !shown.trimmed().isEmpty();
    text_->setText(named ? shown : options_.allowHostDefault ? appL10n().localAgentFollowsHostDefault() : appL10n().localAgentsApiModel());
    text_->setFont(named ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : AppTextStyles::bodyMedium().font());
    QPalette pal = text_->palette();
    // The primary colour marks a value of the owner's own in an editable field. A blank value with
    // host default "Alpha" shows "Alpha" in the tertiary colour.
    pal.setColor(QPalette::WindowText, !empty && options_.onChanged ? p.textPrimary() : p.textTertiary());
    text_->setPalette(pal);
    setCursor(options_.onChanged ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

ModelPickerPanel* ModelPickerField::open()
{
    // A host-default row alone does not open the panel: without models, typed ones must be
    // allowed.
    if (!options_.onChanged || (options_.models.isEmpty() && !options_.allowCustom)) return nullptr;
    if (panel_) panel_->close();
    QPointer<ModelPickerField> self(this);
    // The callback reads the field's options at the time of the pick, so a handler or value set
    // while the panel was open counts; the panel's list keeps its earlier copy.
    panel_ = new ModelPickerPanel(options_, [self](QString value) {
        // Picking the current value again changes nothing.
        if (self && self->options_.onChanged && value != self->options_.value) self->options_.onChanged(value);
    }, this);
    panel_->move(mapToGlobal(QPoint(-12, height() + 16)));
    // A field 300 wide gets a panel of at least 324, one 200 wide gets 280.
    panel_->setMinimumWidth(std::max(280, width() + 24));
    panel_->show();
    if (panel_->search()) panel_->search()->setFocus();
    else panel_->setFocus();
    return panel_;
}

void ModelPickerField::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the field opens nothing, so a press can be dragged off.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}
