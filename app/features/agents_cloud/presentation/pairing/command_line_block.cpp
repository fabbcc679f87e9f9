/*
 * Shows a command in a box that copies it when clicked. The text is kept twice, in command_ for
 * copying and in a label for display, and setCommand() changes both. A click goes through copy(),
 * which starts the copy without waiting for it, then runs the callback and triggers the optional
 * glyph.
 */
#include "app/features/agents_cloud/presentation/pairing/command_line_block.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "platform/async/fire_and_forget.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

CommandLineBlock::CommandLineBlock(QString command, std::function<void()> onCopied, CommandLineBlockOptions options,
                                   QWidget* parent)
    : QFrame(parent), command_(std::move(command)), onCopied_(std::move(onCopied))
{
    setObjectName(QStringLiteral("command-line-block"));
    setCursor(Qt::PointingHandCursor);
    const AppPalette& palette = AppPaletteContext::palette(this);
    setStyleSheet(QStringLiteral("#command-line-block { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(palette.surfaceMuted().name(), palette.border().name()));
    auto* row = new QHBoxLayout(this);
    // The right margin shrinks from 16 to 8 when the glyph is there to fill that side.
    row->setContentsMargins(16, 8, options.copyGlyph ? 8 : 16, 8);
    row->setSpacing(8);
    text_ = new QLabel(command_, this);
    text_->setObjectName(QStringLiteral("command-line-text"));
    text_->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    text_->setFont(mono);
    text_->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(palette.textPrimary().name()));
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text_, 1);
    if (options.copyGlyph) {
        // The builder ignores the callback it is given, because the glyph takes no clicks of its
        // own; copy() triggers it instead.
        glyph_ = new AckSwap([](bool acknowledged, std::function<void()>) -> QWidget* {
            return new CopyAckGlyph(acknowledged);
        }, this);
        glyph_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(glyph_, 0, options.alignGlyphTop ? Qt::AlignTop : Qt::AlignVCenter);
    }
}

void CommandLineBlock::setCommand(const QString& command)
{
    command_ = command;
    text_->setText(command);
}

void CommandLineBlock::copy()
{
    // The text is passed by value, so a later setCommand() does not alter a copy under way, and
    // the block is held weakly in case it is destroyed meanwhile.
    fireAndForget("pairing.copy.command", [](QPointer<CommandLineBlock> self, QString text) -> Task<void> {
        co_await copyTextResiliently(self, text);
    }(this, command_));
    if (onCopied_) onCopied_();
    if (glyph_) glyph_->trigger();
}

void CommandLineBlock::mouseReleaseEvent(QMouseEvent* event)
{
    // Copies on release inside the box, so a press can be abandoned by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) copy();
    QFrame::mouseReleaseEvent(event);
}
