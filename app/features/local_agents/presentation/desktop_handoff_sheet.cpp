/*
 * Builds the handoff sheet with its illustration, service marks, optional download line and
 * continue button, and keeps the flag that it was seen. The download text is split into runs so
 * that only the short address inside the translated sentence is accented. Continuing pops the
 * modal with true, which showAgentDesktopHandoffSheet() passes on, while a click on the download
 * line only opens the link and leaves the sheet open. The preferences class keeps storage failures
 * to itself, so its callers need not handle them.
 */
#include "app/features/local_agents/presentation/desktop_handoff_sheet.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/brand_mark.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

QLabel* handoffText(const QString& text, const AppTextStyle& style, QColor color, QWidget* parent)
{
    QLabel* label = localAgentsText(text, style, color, parent, true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// A 22 px brand mark in the secondary colour (the kit's); a missing asset draws its initial.
class HandoffBrandMark : public QWidget {
public:
    HandoffBrandMark(QString asset, QString initial, QWidget* parent)
        : QWidget(parent), asset_(std::move(asset)), initial_(std::move(initial))
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QColor ink = AppPaletteContext::palette(this).textSecondary();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Rendered for the screen's pixel ratio so the mark stays sharp on dense displays; a null
        // image leads to the drawn fallback below.
        if (const QImage mark = BrandMark::render(asset_, width(), ink, devicePixelRatioF()); !mark.isNull()) {
            painter.drawImage(QRectF(rect()), mark);
            return;
        }
        painter.setPen(QPen(ink, 1.5));
        // The inset leaves room for the pen: the 22 px box gives a circle from 1 to 21, and half
        // of the 1.5 px stroke reaches 0.25 and 21.75, so nothing is clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        QFont f = AppTextStyles::labelSmall().font();
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(rect(), Qt::AlignCenter, initial_);
    }

private:
    QString asset_;
    QString initial_;
};

} // namespace

Task<bool> DesktopHandoffPrefs::readSeen() const
{
    // Without a store the flag could never be remembered, so the answer is that it was seen.
    if (!prefs_) co_return true;
    try {
        // A store that has no value yet means not seen.
        co_return prefs_->getBool(QString::fromLatin1(kSeenKey)).value_or(false);
    } catch (const std::exception&) {
        // A failed read counts as seen, the same answer as for a missing store.
        co_return true;
    }
}

// Best effort: a missing store or a failed write is swallowed, and the flag simply stays unset.
Task<void> DesktopHandoffPrefs::markSeen() const
{
    if (!prefs_) co_return;
    try {
        prefs_->setBool(QString::fromLatin1(kSeenKey), true);
    } catch (const std::exception&) {
    }
}

// Shortens an address for display only; opening the link uses the full one.
QString desktopHandoffPrettyUrl(const QString& url)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z]+://"));
    static const QRegularExpression www(QStringLiteral("^www\\."));
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    QString out = url;
    // The scheme has to go first, because the next pattern is anchored to the start and would not
    // match behind it. The last pattern removes any number of closing slashes.
    out.remove(scheme);
    out.remove(www);
    out.remove(trailing);
    return out;
}

// Splits the label around the first occurrence of the short address. For the label "Get abc now"
// and the address "abc" the match is at 4, giving "Get ", "abc" as the link, and " now". Empty
// pieces are left out, so a label that starts with the address begins with the link run.
QList<DesktopHandoffRun> desktopHandoffDownloadRuns(const QString& label, const QString& shortUrl)
{
    // Searching for an empty string would match at 0 and yield an empty link run, so it is treated
    // as not found and the whole label becomes one plain run.
    const qsizetype at = shortUrl.isEmpty() ? -1 : label.indexOf(shortUrl);
    if (at < 0) return {{label, false}};
    QList<DesktopHandoffRun> runs;
    if (at > 0) runs.append({label.left(at), false});
    runs.append({shortUrl, true});
    const QString after = label.mid(at + shortUrl.size());
    if (!after.isEmpty()) runs.append({after, false});
    return runs;
}

DesktopHandoffSheet::DesktopHandoffSheet(QString downloadUrl, QWidget* parent) : QWidget(parent), downloadUrl_(std::move(downloadUrl))
{
    setObjectName(QStringLiteral("desktop-handoff"));
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(0);
    column->addWidget(new LocalAgentsHeroIllustration(208, this), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(handoffText(l.agentDesktopHandoffTitle(), AppTextStyles::titleMedium(), p.textPrimary(), this));
    column->addSpacing(16);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(20);
    strip->addStretch(1);
    // Each asset is paired with the letter drawn when it cannot be rendered.
    const QList<std::pair<QString, QString>> marks{{"assets/brands/claude.svg", "C"}, {"assets/brands/openai.svg", "O"},
                                                   {"assets/brands/deepseek.svg", "D"}, {"assets/hermes.png", "H"}};
    for (const auto& [asset, initial] : marks) strip->addWidget(new HandoffBrandMark(asset, initial, this));
    strip->addStretch(1);
    column->addLayout(strip);
    column->addSpacing(8);
    column->addWidget(handoffText(l.agentDesktopHandoffServices(), AppTextStyles::bodySmall(), p.textTertiary(), this));
    column->addSpacing(20);
    if (hasDownload()) {
        const QString shortUrl = desktopHandoffPrettyUrl(downloadUrl_);
        QString rich;
        // The texts are escaped because the label reads them as HTML. Colour and text go into one
        // arg() call, which fills both places at once; with chained calls a percent sequence in
        // the address could be taken for a placeholder.
        for (const DesktopHandoffRun& run : desktopHandoffDownloadRuns(l.agentDesktopHandoffDownload(shortUrl), shortUrl))
            rich += run.link ? QStringLiteral("<span style=\"color:%1; font-weight:500\">%2</span>").arg(p.accent().name(), run.text.toHtmlEscaped())
                             : QStringLiteral("<span style=\"color:%1\">%2</span>").arg(p.textTertiary().name(), run.text.toHtmlEscaped());
        auto* link = new QLabel(rich, this);
        link->setObjectName(QStringLiteral("handoff-download"));
        link->setTextFormat(Qt::RichText);
        link->setFont(AppTextStyles::bodySmall().font());
        link->setAlignment(Qt::AlignHCenter);
        link->setCursor(Qt::PointingHandCursor);
        // The runs are styled spans and not anchors, so the label itself has nothing to activate;
        // the whole line is the target, through eventFilter().
        link->setTextInteractionFlags(Qt::NoTextInteraction);
        link->installEventFilter(this);
        // The visible text is shortened, so the tooltip gives the full address.
        link->setToolTip(downloadUrl_);
        link->setContentsMargins(12, 6, 12, 6);
        column->addWidget(link);
        column->addSpacing(12);
    }
    auto* go = AppButton::primary(l.agentDesktopHandoffContinue(), [this] { continueWithCode(); }, {.fullWidth = true});
    go->setObjectName(QStringLiteral("handoff-continue"));
    column->addWidget(go);
}

bool DesktopHandoffSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The label is not kept as a member, so it is recognised by the object name given in the
    // constructor; renaming it there without changing this line would make clicks do nothing.
    if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QStringLiteral("handoff-download")) download();
    return QWidget::eventFilter(watched, event);
}

void DesktopHandoffSheet::continueWithCode()
{
    popModalResult(this, QVariant(true));
}

void DesktopHandoffSheet::download()
{
    if (downloadUrl_.isEmpty()) return;
    fireAndForget("localAgents.handoff.download", openMarkdownLink(this, downloadUrl_));
}

// Resolves to true only when the user continued. Closing the sheet in another way gives no value,
// and false is never returned.
Task<std::optional<bool>> showAgentDesktopHandoffSheet(QWidget* context, QString downloadUrl)
{
    PushAsModalOptions options;
    options.adaptiveHeight = true;
    Task<QVariant> shown = pushAsModal(context, new DesktopHandoffSheet(std::move(downloadUrl)), std::move(options));
    const QVariant result = co_await std::move(shown);
    // The type is checked first because toBool() also converts other types, such as a nonzero
    // number, to true.
    if (result.typeId() == QMetaType::Bool && result.toBool()) co_return true;
    co_return std::nullopt;
}
