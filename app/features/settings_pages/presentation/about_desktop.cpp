/*
 * Builds the about page and carries out its actions: showing the version, checking for updates,
 * copying the version label and opening links or the licences page. The outside world is reached
 * mostly through AboutPorts, which defaultAboutPorts fills from the build's settings and the
 * desktop services. The constructor lays out the widgets and then starts reading the package
 * information, which fills the version chip when it arrives. Coroutines that touch the page after
 * a wait first check the shared alive_ flag or a QPointer, because the page can be closed
 * meanwhile.
 */
#include "app/features/settings_pages/presentation/about_desktop.h"

#include "app/core/providers/device_api.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/update_check_link.h"
#include "app/features/settings_pages/presentation/open_source_licenses_page.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/next_turn.h"

#include <QDate>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Lower-cases the code before the lookup, so "IW" also gives "he"; a code outside the table comes
// back lower-cased and otherwise unchanged.
QString preferredLanguageCode(const QString& code)
{
    static const QHash<QString, QString> deprecated{{"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
                                                   {"tl", "fil"}, {"sh", "sr"}};
    const QString lower = code.toLower();
    return deprecated.value(lower, lower);
}

Task<AppPackageInfo> buildPackageInfo()
{
    // Read as the platform's package information is: after the page has shown.
    co_await nextEventLoopTurn();
    // Splits at the first plus: "1.2.0+7" gives version "1.2.0" and build "7". Without a plus the
    // whole string is the version and the build number stays empty.
    const QString full = currentAppVersion();
    const qsizetype plus = full.indexOf(QLatin1Char('+'));
    co_return AppPackageInfo{plus < 0 ? full : full.left(plus), plus < 0 ? QString() : full.mid(plus + 1)};
}

} // namespace

AboutPorts defaultAboutPorts(std::function<Task<void>(QWidget*)> runUpdateCheck)
{
    AboutPorts ports;
    ports.runUpdateCheck = std::move(runUpdateCheck);
    ports.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    ports.packageInfo = buildPackageInfo;
    ports.websiteUrl = QStringLiteral(HALVORN_WEBSITE_URL);
    ports.codeHostUrl = QStringLiteral(HALVORN_CODE_HOST_URL);
    ports.legalOrigin = legalWebOrigin();
    return ports;
}

QString aboutVersionLabel(const std::optional<AppPackageInfo>& info)
{
    if (!info || info->version.isEmpty()) return QStringLiteral("…");
    const QString build = info->buildNumber.isEmpty() ? QStringLiteral("?") : info->buildNumber;
    // The two-argument form of arg fills both places in one pass, so a percent sequence inside the
    // version is not taken for a placeholder.
    return QStringLiteral("v%1 (build %2)").arg(info->version, build);
}

QString aboutLegalUrl(LegalDoc doc, const AppLocale& locale, const QString& origin)
{
    // An empty script code is passed on as no script at all, not as an empty one.
    const std::optional<QString> script = locale.scriptCode.isEmpty() ? std::nullopt : std::optional<QString>(locale.scriptCode);
    // The loop below removes every trailing slash, so an origin may be configured with or without
    // them.
    QString base = origin;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return legalDocUrl(doc, preferredLanguageCode(locale.languageCode), script, base);
}

AboutVersionChip::AboutVersionChip(std::function<void()> onClick, std::function<void()> onSecondaryClick, QWidget* parent)
    : QWidget(parent), text_(QStringLiteral("…")), onClick_(std::move(onClick)), onSecondaryClick_(std::move(onSecondaryClick))
{
    setObjectName(QStringLiteral("about-version-chip"));
    setCursor(Qt::PointingHandCursor);
    setFont(AppTextStyles::labelSmall().font());
}

void AboutVersionChip::setText(const QString& text)
{
    // The size hint is measured from the text, so a new label needs the layout told as well as a
    // repaint; otherwise a longer version would be drawn in the width of the old one.
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize AboutVersionChip::sizeHint() const
{
    const QFontMetrics fm(font());
    // The text is drawn centred, so the extra 20 and 8 leave about 10 pixels at each side and 4
    // above and below.
    return {fm.horizontalAdvance(text_) + 20, fm.height() + 8};
}

void AboutVersionChip::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.tintSubtle());
        // A corner radius of half the height rounds the ends fully, whatever the font size.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    painter.setPen(p.textSecondary());
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

void AboutVersionChip::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void AboutVersionChip::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void AboutVersionChip::mouseReleaseEvent(QMouseEvent* event)
{
    // The widget that took the press also receives the release, even outside its bounds. Releasing
    // elsewhere therefore cancels the click.
    if (!rect().contains(event->position().toPoint())) return;
    if (event->button() == Qt::LeftButton && onClick_) onClick_();
    if (event->button() == Qt::RightButton && onSecondaryClick_) onSecondaryClick_();
}

AboutDesktop::AboutDesktop(AboutPorts ports, QWidget* parent) : QWidget(parent), ports_(std::move(ports))
{
    setObjectName(QStringLiteral("about-settings"));
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(parent);

    auto* identity = new QWidget;
    auto* column = new QVBoxLayout(identity);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(8);
    column->addWidget(new AppBrandIcon(64), 0, Qt::AlignHCenter);
    QFont name = AppTextStyles::titleLarge().font();
    name.setWeight(QFont::DemiBold);
    column->addWidget(settingsText(QStringLiteral("Halvorn"), name, p.textPrimary(), Qt::AlignHCenter));
    column->addWidget(settingsText(l.aboutTagline(), AppTextStyles::bodySmall().font(), p.textSecondary(), Qt::AlignHCenter));
    // The chip and the link below both go through runUpdateCheck, so a check started from one
    // makes the other do nothing until it ends.
    chip_ = new AboutVersionChip([this] { fireAndForget("settings.about.check", runUpdateCheck()); }, [this] { copyVersion(); }, identity);
    column->addWidget(chip_, 0, Qt::AlignHCenter);
    link_ = new UpdateCheckLink([this](QWidget*) { return runUpdateCheck(); }, identity);
    link_->setObjectName(QStringLiteral("about-update-link"));
    column->addWidget(link_, 0, Qt::AlignHCenter);

    struct Link {
        const char* name;
        QString label;
        KitIcon icon;
        std::function<void()> tap;
    };
    const Link links[] = {
        {"about-terms", l.aboutTos(), KitIcon::document, [this] { openLegal(LegalDoc::terms); }},
        {"about-agent-terms", l.aboutAgentConduct(), KitIcon::agent, [this] { openLegal(LegalDoc::agentTerms); }},
        {"about-privacy", l.authPrivacyPolicy(), KitIcon::shield, [this] { openLegal(LegalDoc::privacy); }},
        {"about-licenses", l.aboutOpenSourceLicenses(), KitIcon::code, [this] { openLicenses(); }},
        {"about-website", l.aboutWebsite(), KitIcon::globe, [this] { openUrl(ports_.websiteUrl); }},
        {"about-code-host", QStringLiteral("GitHub"), KitIcon::link, [this] { openUrl(ports_.codeHostUrl); }},
    };
    QList<QWidget*> rows;
    for (const Link& link : links) {
        // Dividers go between rows only, so the six links give eleven widgets.
        if (!rows.isEmpty()) rows << new PanelRowDivider();
        auto* row = new PanelActionRow({.icon = kitIcon(link.icon), .title = link.label, .onTap = link.tap});
        row->setObjectName(QString::fromLatin1(link.name));
        rows << row;
    }
    auto* rights = settingsText(l.aboutCopyright(QString::number(QDate::currentDate().year())), AppTextStyles::labelSmall().font(),
                                p.textTertiary(), Qt::AlignHCenter);
    rights->setObjectName(QStringLiteral("about-rights"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PanelScaffold(nullptr, {identity, new PanelCard(rows), rights}));
    // Started last because the coroutine writes to chip_, which has to exist by then. Until it
    // answers, the chip shows the ellipsis it was created with.
    fireAndForget("settings.about.version", readPackageInfo());
}

AboutDesktop::~AboutDesktop()
{
    *alive_ = false;
}

// Gives no value where aboutVersionLabel would give the ellipsis, so that placeholder is neither
// copied nor passed to the licences page.
std::optional<QString> AboutDesktop::knownVersionLabel() const
{
    if (!info_ || info_->version.isEmpty()) return std::nullopt;
    return aboutVersionLabel(info_);
}

Task<void> AboutDesktop::readPackageInfo()
{
    if (!ports_.packageInfo) co_return;
    // The coroutine holds its own reference to the flag, which outlives the page. The destructor
    // sets it to false, so after the wait it tells whether members may still be touched.
    const std::shared_ptr<bool> alive = alive_;
    const AppPackageInfo info = co_await ports_.packageInfo();
    if (!*alive) co_return;
    info_ = info;
    chip_->setText(aboutVersionLabel(info_));
}

Task<void> AboutDesktop::runUpdateCheck()
{
    // The flag is set before the first wait, so a second click during a check returns here instead
    // of starting another one.
    if (checking_ || !ports_.runUpdateCheck) co_return;
    checking_ = true;
    link_->setChecking(true);
    const std::shared_ptr<bool> alive = alive_;
    // Swallowing the exception lets control reach the reset below; otherwise checking_ would stay
    // true and block all later checks.
    try {
        co_await ports_.runUpdateCheck(this);
    } catch (...) {
        // The check reports its own failures.
    }
    if (!*alive) co_return;
    checking_ = false;
    link_->setChecking(false);
}

void AboutDesktop::copyVersion()
{
    const std::optional<QString> label = knownVersionLabel();
    if (!label) return;
    QPointer<AboutVersionChip> chip = chip_;
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. The closure itself is gone once copyVersion returns, so captures would
    // dangle after the first wait.
    auto copy = [](QPointer<AboutVersionChip> anchor, QString text) -> Task<void> {
        if (!anchor) co_return;
        // The chip is tested again after the wait, since it may have been destroyed while the text
        // was being copied.
        if (co_await copyTextResiliently(anchor.data(), text) && anchor) showInAnchorCheck(anchor.data());
    };
    fireAndForget("settings.about.copy", copy(chip, *label));
}

void AboutDesktop::openUrl(QString url)
{
    // An empty address, such as an unset code-hosting one, falls back to the website. If that is
    // empty too, the parsed address is invalid and the warning appears.
    if (url.isEmpty()) url = ports_.websiteUrl;
    const QUrl parsed(url, QUrl::StrictMode);
    // Text without a scheme is refused before it reaches the opener. A missing opener or one that
    // answers false ends in the same warning.
    if (parsed.isValid() && !parsed.scheme().isEmpty() && ports_.openUrl && ports_.openUrl(parsed)) return;
    showAppSnack(this, appL10n().aboutCannotOpenLink(), AppSnackType::warning);
}

void AboutDesktop::openLegal(LegalDoc doc)
{
    openUrl(aboutLegalUrl(doc, activeAppLocale(), ports_.legalOrigin));
}

void AboutDesktop::openLicenses()
{
    // The label is taken at the moment of the click and travels as a parameter, so the licences
    // page shows what was known then. As in copyVersion, nothing is captured.
    auto open = [](QPointer<AboutDesktop> self, std::optional<QString> label) -> Task<void> {
        if (self) co_await pushModalSubPage(self.data(), new OpenSourceLicensesPage(label), appL10n().aboutOpenSourceLicenses());
    };
    fireAndForget("settings.about.licenses", open(this, knownVersionLabel()));
}
