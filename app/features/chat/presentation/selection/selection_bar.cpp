/*
 * Draws the bar used during message selection and shows how a forward of the current selection
 * would travel. The owner passes in a state with setState(), which rewrites the cancel label, sets
 * the badge and enables the actions. Clicks go straight to the callbacks given at construction,
 * and the bar itself never changes the selection. The cancel button is built from two labels with
 * a glyph between them, because the translated text decides where the glyph belongs.
 */
#include "app/features/chat/presentation/selection/selection_bar.h"

#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/presentation/media/file_badge_glyphs.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace {

QToolButton* selectionActionButton(const QString& label, QStyle::StandardPixmap icon, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(label);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize({24, 24});
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setMinimumSize(64, 44);
    b->setAutoRaise(true);
    return b;
}

} // namespace

ForwardShapeBadge::ForwardShapeBadge(BatchForwardShape shape, int size, QWidget* parent)
    : QWidget(parent), shape_(shape), size_(size)
{
    setFixedSize(size, size);
}

// An unchanged shape costs no repaint, so setState() can call this each time.
void ForwardShapeBadge::setShape(BatchForwardShape shape)
{
    if (shape == shape_) return;
    shape_ = shape;
    update();
}

void ForwardShapeBadge::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    const QRectF box(0, 0, size_, size_);
    const QColor c = palette.accent();
    switch (shape_) {
    case BatchForwardShape::single: break; // an empty box keeps the label's place
    case BatchForwardShape::markdown: paintMdGlyph(p, box, c, QStringLiteral("md")); break;
    case BatchForwardShape::markdownWithAttachments: paintMdWithClipGlyph(p, box, c); break;
    case BatchForwardShape::attachmentsOnly: paintAttachmentStackGlyph(p, box, c); break;
    case BatchForwardShape::zipped: paintMdGlyph(p, box, c, QStringLiteral("zip")); break;
    }
}

// Serves as the badge's accessible name and tooltip. The attachment count matters for the shapes
// that carry attachments, and plain markdown ignores it.
QString forwardShapeLabel(BatchForwardShape shape, int attachmentCount)
{
    const AppLocalizations& l10n = appL10n();
    switch (shape) {
    case BatchForwardShape::markdown: return l10n.chatForwardAsMarkdown();
    case BatchForwardShape::markdownWithAttachments: return l10n.chatForwardMarkdownWithAttachments(attachmentCount);
    case BatchForwardShape::attachmentsOnly: return l10n.chatForwardAttachments(attachmentCount);
    case BatchForwardShape::zipped: return l10n.chatForwardMarkdownWithArchive(attachmentCount);
    case BatchForwardShape::single: break;
    }
    return {};
}

SelectionBar::SelectionBar(std::function<void()> onCancel, std::function<void()> onForward,
                           std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("selection-bar"));
    const AppLocalizations& l10n = appL10n();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    cancel_ = new QToolButton(this);
    cancel_->setObjectName(QStringLiteral("selection-cancel"));
    cancel_->setAutoRaise(true);
    cancel_->setMinimumHeight(36);
    auto* inner = new QHBoxLayout(cancel_);
    inner->setContentsMargins(10, 0, 10, 0);
    inner->setSpacing(0);
    before_ = new QLabel(cancel_);
    badge_ = new ForwardShapeBadge(BatchForwardShape::single, 20, cancel_);
    after_ = new QLabel(cancel_);
    // The labels and the badge cover the button, so they let the mouse through and the whole
    // surface acts as cancel.
    for (QWidget* w : {static_cast<QWidget*>(before_), static_cast<QWidget*>(badge_), static_cast<QWidget*>(after_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(before_);
    inner->addWidget(badge_);
    inner->addSpacing(4);
    inner->addWidget(after_);
    row->addWidget(cancel_);
    forward_ = selectionActionButton(l10n.commonForward(), QStyle::SP_ArrowForward, this);
    forward_->setObjectName(QStringLiteral("selection-forward"));
    delete_ = selectionActionButton(l10n.commonDelete(), QStyle::SP_TrashIcon, this);
    delete_->setObjectName(QStringLiteral("selection-delete"));
    row->addStretch(1);
    row->addWidget(forward_);
    row->addStretch(1);
    row->addWidget(delete_);
    row->addStretch(1);
    // The callback is copied into the connection, and an empty one is skipped because calling it
    // would throw.
    connect(cancel_, &QToolButton::clicked, this, [onCancel] { if (onCancel) onCancel(); });
    connect(forward_, &QToolButton::clicked, this, [onForward] { if (onForward) onForward(); });
    connect(delete_, &QToolButton::clicked, this, [onDelete] { if (onDelete) onDelete(); });
    // The default state gives a plain cancel label, no badge and disabled actions until the owner
    // sets a real one.
    setState({});
}

void SelectionBar::setState(SelectionBarState state)
{
    state_ = state;
    const AppLocalizations& l10n = appL10n();
    // The glyph needs both a selection and a shape to show. Three messages with shape single still
    // get the plain count label.
    const bool withShape = state.selectedCount > 0 && state.shape != BatchForwardShape::single;
    QString before;
    QString after;
    if (state.selectedCount == 0) before = l10n.commonCancel();
    else if (!withShape) before = l10n.chatCancelCount(state.selectedCount);
    else {
        // A null character stands in for the glyph in the translated sentence, since it does not
        // occur in normal text. The sentence is then split around it: if the marker is at index 8,
        // before takes the first 8 characters and after starts at index 9. If a translation leaves
        // the marker out, the whole sentence goes before the glyph.
        const QString marker(QChar(u'\0'));
        const QString text = l10n.chatCancelCountWithShape(marker, state.selectedCount);
        const qsizetype at = text.indexOf(marker);
        before = at < 0 ? text : text.left(at);
        after = at < 0 ? QString() : text.mid(at + 1);
    }
    before_->setText(before);
    after_->setText(after);
    // An empty second label is hidden so that it takes no part in the layout.
    after_->setVisible(!after.isEmpty());
    badge_->setShape(state.shape);
    badge_->setVisible(withShape);
    badge_->setAccessibleName(forwardShapeLabel(state.shape, state.attachmentCount));
    badge_->setToolTip(badge_->accessibleName());
    // A tool button sizes itself by its own text and icon, which are empty here, so the width has
    // to come from the inner layout. This runs after the labels and badge are set, because their
    // sizes and visibility feed the hint.
    cancel_->setMinimumWidth(cancel_->layout()->sizeHint().width());
    forward_->setEnabled(state.selectedCount > 0);
    delete_->setEnabled(state.selectedCount > 0);
}

// Puts the label together as it reads on screen, with a fixed word in the glyph's place.
// Visibility is asked relative to the cancel button, so the answer is right even while the bar
// itself is hidden.
QString SelectionBar::cancelText() const
{
    return before_->text() + (badge_->isVisibleTo(cancel_) ? QStringLiteral("<badge>") : QString()) + after_->text();
}

bool SelectionBar::badgeShown() const
{
    return badge_->isVisibleTo(cancel_);
}

// The line along the top edge separates the bar from what lies above it. It is drawn after the
// fill, which would otherwise cover it.
void SelectionBar::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.fillRect(rect(), palette.surface());
    p.setPen(palette.divider());
    p.drawLine(0, 0, width(), 0);
}
