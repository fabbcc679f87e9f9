/*
 * Shows a web console page in a widget whose body is swapped between a live web view and a failure
 * view. build() deletes the old body, then follows failed_ to the failure view or tries
 * buildWebView(), falling back when no view comes. The web view's callbacks feed setProgress() and
 * fail(), and the creation guard ends in fail() too. fail() queues the rebuild, while retry()
 * resets the state and rebuilds at once.
 */
#include "app/features/agents_cloud/presentation/console/ostmere_agent_page.h"

#include "app/core/links/viewer_navigation.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/agents_cloud/logic/web_view_creation_guard.h"
#include "app/features/chat/logic/conversation_tools/agent_console_access.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/widgets/web_view/embedded_web_view.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr Logger ostmerePageLog{"agents.console"};

// The 2-px line at the top while the page loads.
class OstmereProgressLine : public QWidget {
public:
    explicit OstmereProgressLine(QWidget* parent) : QWidget(parent) { setFixedHeight(2); }
    void setFraction(double fraction)
    {
        fraction_ = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRectF(0, 0, width() * fraction_, height()), KitRoles::accent(AppPaletteContext::palette(this)));
    }

private:
    double fraction_ = 0.0;
};

// True lets the web view follow the address itself. An external link is started without waiting
// for it, and the view is told to stay where it is.
bool ostmereKeepsNavigation(QWidget* host, const QUrl& url, bool linkClicked)
{
    switch (decideViewerNavigation({.url = url, .linkActivated = linkClicked})) {
    case ViewerNavDecision::allow: return true;
    case ViewerNavDecision::launchExternal: fireAndForget("agents.console.external", openLinkExternally(host, url.toString())); return false;
    case ViewerNavDecision::swallow: return false;
    }
    return false;
}

} // namespace

OstmereAgentPage::OstmereAgentPage(ProviderContainer& scope, QString consoleAgentId, QString accessToken, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ostmere-agent-page"));
    const AgentConsoleSite site = scope.read(agentConsoleSiteProvider);
    // The address and the script are worked out once, so a retry loads the same address with the
    // same token.
    url_ = QUrl(buildOstmereAgentUrl(site, consoleAgentId));
    bridgeScript_ = buildAuthBridgeScript(site.domain, accessToken);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* line = new OstmereProgressLine(this);
    line->setObjectName(QStringLiteral("ostmere-progress"));
    progressLine_ = line;
    layout_->addWidget(progressLine_);
    QPointer<OstmereAgentPage> self(this);
    guardId_ = WebViewCreationGuard::instance().registerCallback([self] {
        if (self) self->recoverFromWebViewCreationFailure();
    });
    build();
}

OstmereAgentPage::~OstmereAgentPage()
{
    // Unregistering comes first, so the guard holds no callback for a page that is being taken
    // down.
    WebViewCreationGuard::instance().unregisterCallback(guardId_);
    // The view goes while this page is whole: its callbacks reach the page.
    delete body_.data();
}

QWidget* OstmereAgentPage::webView() const { return view_.data(); }

void OstmereAgentPage::build()
{
    // The old body is deleted on the spot, not later. That is why fail(), which a web view
    // callback can reach, queues its call to this method.
    if (body_) {
        layout_->removeWidget(body_);
        delete body_.data();
    }
    progressLine_->setVisible(progress_ < 1.0);
    static_cast<OstmereProgressLine*>(progressLine_)->setFraction(progress_);
    if (failed_) {
        auto* failure = new QWidget(this);
        failure->setObjectName(QStringLiteral("ostmere-failure"));
        auto* column = new QVBoxLayout(failure);
        column->addStretch();
        auto* icon = new QLabel(failure);
        const QIcon globe = kitIcon(KitIcon::globe);
        if (!globe.isNull()) icon->setPixmap(globe.pixmap(56, 56));
        else icon->setText(QStringLiteral("\u2298"));
        icon->setAlignment(Qt::AlignCenter);
        // The large font serves the text fallback; a pixmap is drawn at its own size.
        QFont big = icon->font();
        big.setPointSize(36);
        icon->setFont(big);
        column->addWidget(icon);
        auto* text = new QLabel(appL10n().agentConsoleLoadFailed(), failure);
        text->setObjectName(QStringLiteral("ostmere-failure-text"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto* retryButton = AppButton::neutral(appL10n().commonRetry(), [this] { retry(); });
        retryButton->setObjectName(QStringLiteral("ostmere-retry"));
        column->addWidget(retryButton, 0, Qt::AlignHCenter);
        column->addStretch();
        body_ = failure;
        view_ = nullptr;
    } else if (!buildWebView()) {
        // No engine to show the page with: the failure view stands instead.
        failed_ = true;
        // With failed_ now true the second pass takes the failure branch, so the recursion goes
        // one level deep.
        build();
        return;
    }
    // The stretch gives the body all the height left below the progress line.
    layout_->addWidget(body_, 1);
    body_->show();
}

bool OstmereAgentPage::buildWebView()
{
    // The callbacks belong to the view and hold the page weakly; once the page is gone, navigation
    // is refused and progress is dropped.
    QPointer<OstmereAgentPage> self(this);
    EmbeddedWebView* view = EmbeddedWebView::create(
        {
            .scripts = {{QStringLiteral("halvorn-auth-bridge"), bridgeScript_}},
            .acceptNavigation = [self](const QUrl& url, bool linkClicked) { return self && ostmereKeepsNavigation(self, url, linkClicked); },
            .progress = [self](int percent) { if (self) self->setProgress(percent / 100.0); },
            .failed =
                [self](const QString& reason) {
                    ostmerePageLog.w("console page not shown", reason.toStdString());
                    if (self) self->fail();
                },
        },
        this);
    if (!view) return false;
    view->widget()->setObjectName(QStringLiteral("ostmere-web-view"));
    // The callbacks are in place before loading starts. Should a failure be reported from inside
    // this call, fail() merely queues the rebuild, which then finds body_ already set.
    view->load(url_);
    body_ = view->widget();
    view_ = view->widget();
    return true;
}

void OstmereAgentPage::setProgress(double progress)
{
    // A report of 45 percent arrives as 0.45 and keeps the line visible; 100 percent arrives as
    // 1.0 and hides it.
    progress_ = progress;
    progressLine_->setVisible(progress_ < 1.0);
    static_cast<OstmereProgressLine*>(progressLine_)->setFraction(progress_);
}

void OstmereAgentPage::fail()
{
    // The flag is raised before the rebuild is queued, so several failure reports for one view
    // lead to a single rebuild.
    if (failed_) return;
    failed_ = true;
    // Not from inside the web page's own signal: the view it belongs to goes now.
    QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
}

void OstmereAgentPage::retry()
{
    // Both values must be reset before build(): with failed_ still true it would make the failure
    // view again, and the old progress would show on the line.
    failed_ = false;
    progress_ = 0.0;
    build();
}

void OstmereAgentPage::recoverFromWebViewCreationFailure() { fail(); }
