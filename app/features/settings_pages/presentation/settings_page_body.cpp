/*
 * Builds the pieces the settings pages share: a styled text label, a container that recreates its
 * whole content, and a wrapping row layout for tiles. The container calls its stored builder once
 * on construction and again whenever its parent, palette or language changes, so colours and texts
 * read inside the builder stay current. The tile wrap runs one placement routine both for
 * measuring and for moving, so the height it reports matches the layout it applies.
 */
#include "app/features/settings_pages/presentation/settings_page_body.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

QLabel* settingsText(const QString& text, const QFont& font, const QColor& color, Qt::Alignment align)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(align);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

SettingsPageBody::SettingsPageBody(std::function<QWidget*()> build, QWidget* parent)
    : QWidget(parent), build_(std::move(build)), column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    rebuild();
}

void SettingsPageBody::rebuild()
{
    // The old content is only deleted once control returns to the event loop, so it is hidden
    // first; otherwise it would share the column with its replacement until then.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = build_ ? build_() : nullptr;
    if (content_) column_->addWidget(content_);
}

void SettingsPageBody::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours come from the theme of the place the body lands in and follow its changes, as
    // the texts follow the interface language.
    const QEvent::Type type = event->type();
    if (type == QEvent::ParentChange || type == QEvent::PaletteChange || type == QEvent::LanguageChange) rebuild();
}

CenteredWrap::CenteredWrap(QList<QWidget*> tiles, int gap, QWidget* parent) : QWidget(parent), tiles_(std::move(tiles)), gap_(gap)
{
    for (QWidget* t : tiles_) t->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Fills rows greedily and returns the total height; tiles move only when `move` is set. With width
// 300, gap 10 and three tiles 100 wide, two take 210, the third would need 320 and wraps, and the
// first row starts at x = 45.
int CenteredWrap::place(int width, bool move) const
{
    int y = 0;
    int i = 0;
    while (i < tiles_.size()) {
        int rowWidth = 0;
        int rowHeight = 0;
        int j = i;
        while (j < tiles_.size()) {
            const QSize s = tiles_[j]->sizeHint();
            const int next = rowWidth + (j > i ? gap_ : 0) + s.width();
            // The first tile of a row is accepted even when wider than `width`, so each pass
            // places at least one tile and the outer loop ends.
            if (j > i && next > width) break;
            rowWidth = next;
            rowHeight = std::max(rowHeight, s.height());
            ++j;
        }
        if (move) {
            int x = std::max(0, (width - rowWidth) / 2);
            for (int k = i; k < j; ++k) {
                const QSize s = tiles_[k]->sizeHint();
                tiles_[k]->setGeometry(x, y, s.width(), s.height());
                x += s.width() + gap_;
            }
        }
        y += rowHeight + (j < tiles_.size() ? gap_ : 0);
        i = j;
    }
    return y;
}

int CenteredWrap::heightForWidth(int width) const
{
    return place(width, false);
}

QSize CenteredWrap::sizeHint() const
{
    int w = 0;
    for (QWidget* t : tiles_) w += t->sizeHint().width() + gap_;
    // The sum carries one gap too many: three tiles of 100 with gap 10 give 330, less 10 is 320.
    // The clamp covers an empty list, where the result would be negative.
    return {std::max(0, w - gap_), heightForWidth(std::max(0, w - gap_))};
}

QSize CenteredWrap::minimumSizeHint() const
{
    int w = 0;
    for (QWidget* t : tiles_) w = std::max(w, t->sizeHint().width());
    return {w, 0};
}

void CenteredWrap::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(width(), true);
    const int wanted = heightForWidth(width());
    if (height() != wanted) setMinimumHeight(wanted);
}
