/*
 * Turns a list of actions into a row of flat tool buttons and separators, laid out in one of two
 * ways. The inline variant puts them straight into the toolbar's own row; the floating one puts
 * them into a horizontally scrolling strip and keeps the optional trailing action outside it, so
 * that one stays visible. Both go through the same factory, which reads the stored variant for its
 * sizes.
 */
#include "app/core/widgets/shared/editor_toolbar.h"

#include "app/core/shell/app_palette_context.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>

QString editorShortcutHint(const QString& key, bool shift)
{
    return shift ? QStringLiteral("Ctrl+Shift+") + key : QStringLiteral("Ctrl+") + key;
}

EditorToolbar::EditorToolbar(std::vector<EditorAction> actions, EditorToolbarVariant variant,
                             std::optional<EditorAction> trailing, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), variant_(variant)
{
    setObjectName(variant == EditorToolbarVariant::floating ? QStringLiteral("editorToolbarFloating")
                                                            : QStringLiteral("editorToolbarInline"));
    auto* row = new QHBoxLayout(this);
    if (variant == EditorToolbarVariant::inlineBar) {
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(0);
        for (const EditorAction& a : actions_)
            row->addWidget(button(a));
        row->addStretch(1);
        return;
    }
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    auto* strip = new QWidget();
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(4, 0, 4, 0);
    stripRow->setSpacing(0);
    for (const EditorAction& a : actions_)
        stripRow->addWidget(button(a));
    stripRow->addStretch(1);
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    // The strip grows to the viewport's width, where its stretch keeps the buttons at the left;
    // once the buttons need more than that, the area scrolls instead of squeezing them.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(strip);
    scroll->setFixedHeight(44);
    row->addWidget(scroll, 1);
    if (trailing) {
        row->addSpacing(8);
        row->addWidget(button(*trailing));
    }
}

QWidget* EditorToolbar::button(const EditorAction& action)
{
    // Called from the constructor, so the colours written into the style sheets below are those of
    // the palette at that moment.
    const AppPalette& p = AppPaletteContext::palette(this);
    if (action.separator) {
        auto* line = new QFrame();
        line->setObjectName(QStringLiteral("editorToolbarSeparator"));
        line->setFixedSize(9, 20);
        // The 4 px margins on both sides leave a 1 px line of the 9 px width.
        line->setStyleSheet(QStringLiteral("margin: 0 4px; background: %1;").arg(p.divider().name(QColor::HexArgb)));
        return line;
    }
    const bool floating = variant_ == EditorToolbarVariant::floating;
    auto* b = new QToolButton();
    b->setObjectName(QStringLiteral("editorAction"));
    b->setText(action.icon);
    // The visible text is only a glyph, so the label is what assistive tools get to read.
    b->setAccessibleName(action.label);
    b->setAutoRaise(true);
    const int side = floating ? 40 : 32;
    b->setFixedSize(side, side);
    // An action without a handler still gets its button, but disabled and in the tertiary text
    // colour.
    b->setEnabled(static_cast<bool>(action.onTap));
    const QColor fg = action.onTap ? p.textPrimary() : p.textTertiary();
    b->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; border-radius: %2px; font-size: 15px; }"
                                    "QToolButton:hover { background: %3; }")
                         .arg(fg.name(QColor::HexArgb))
                         .arg(side / 2)
                         .arg(p.tintSubtle().name(QColor::HexArgb)));
    if (!floating) {
        b->setToolTip(action.label);
        b->setCursor(action.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (action.onTap) {
        // The lambda needs its own copy: the trailing action is a constructor parameter and is
        // gone by the time of a click.
        auto tap = action.onTap;
        connect(b, &QToolButton::clicked, this, [tap] { tap(); });
    }
    return b;
}
