/*
 * Shows a connect code and copies it on a click. A release of the left button inside the box leads
 * to copy, which launches the clipboard coroutine and then runs the owner's callback without
 * waiting for the result. In ConnectAgentPage that callback redraws the page and so schedules this
 * chip for deletion.
 */
#include "app/features/agents_cloud/presentation/pairing/connect_code_chip.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "platform/async/fire_and_forget.h"

#include <QFontDatabase>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

ConnectCodeChip::ConnectCodeChip(QString code, std::function<void()> onCopied, QWidget* parent)
    : QFrame(parent), code_(std::move(code)), onCopied_(std::move(onCopied))
{
    setObjectName(QStringLiteral("connect-code-chip"));
    setCursor(Qt::PointingHandCursor);
    const AppPalette& palette = AppPaletteContext::palette(this);
    setStyleSheet(QStringLiteral("#connect-code-chip { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(palette.surfaceMuted().name(), palette.border().name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    auto* label = new QLabel(code_, this);
    label->setObjectName(QStringLiteral("connect-code-text"));
    label->setAlignment(Qt::AlignCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(24);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    label->setFont(mono);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(palette.textPrimary().name()));
    // Lets clicks on the text reach the chip, which handles them for its whole area.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
}

void ConnectCodeChip::copy()
{
    // The text travels as a parameter, so the coroutine keeps its own copy even if the chip is
    // deleted before the clipboard is done.
    fireAndForget("pairing.copy.code", [](QPointer<ConnectCodeChip> self, QString text) -> Task<void> {
        co_await copyTextResiliently(self, text);
    }(this, code_));
    if (onCopied_) onCopied_();
}

void ConnectCodeChip::mouseReleaseEvent(QMouseEvent* event)
{
    // The position is checked on release, so a press that is dragged off the chip copies nothing.
    // The owner's callback may discard the chip here, but through deleteLater, which keeps it
    // valid for the base call below.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) copy();
    QFrame::mouseReleaseEvent(event);
}
