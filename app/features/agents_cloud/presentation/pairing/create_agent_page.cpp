/*
 * Offers the ways to connect an agent and opens the page for the one chosen. The fixed rows are
 * built once in the constructor, while the catalogue section is redrawn by rebuildCatalogue
 * whenever connectorCatalogProvider changes. A connector card, the protocol card and the code-only
 * row all end in openConnect and differ only in its two arguments. New pages are created without a
 * parent and passed to a coroutine, which either pushes them or deletes them if their host has
 * gone.
 */
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/features/agents_cloud/logic/connector_catalog_provider.h"
#include "app/features/agents_cloud/presentation/pairing/agent_option_card.h"
#include "app/features/agents_cloud/presentation/pairing/connect_agent_page.h"
#include "app/features/agents_cloud/presentation/pairing/connector_avatar.h"
#include "app/features/agents_cloud/presentation/pairing/pairing_page_chrome.h"
#include "app/features/agents_cloud/presentation/pairing/submit_connector_project.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel* createAgentHeading(const QString& text, const AppPalette& palette)
{
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(palette.textPrimary().name()));
    return label;
}

// A connector card without content, while the catalogue loads.
QWidget* createAgentSkeletonRow(const AppPalette& palette)
{
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("catalog-skeleton-row"));
    // Leaves room for the 48-pixel square with the 12-pixel margins above and below it, 72 in all.
    row->setFixedHeight(74);
    row->setStyleSheet(QStringLiteral("#catalog-skeleton-row { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                      " QFrame#bar { background: %3; border-radius: 4px; border: none; }")
                           .arg(palette.surface().name(), palette.border().name(), palette.surfaceMuted().name()));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(12);
    auto* square = new QFrame;
    // The square and the two lines share this object name, so the one QFrame#bar rule in the row's
    // style sheet colours all three.
    square->setObjectName(QStringLiteral("bar"));
    square->setFixedSize(48, 48);
    h->addWidget(square);
    auto* bars = new QVBoxLayout;
    // The numbers are widths in percent: the first line gives its bar a stretch of 45 and leaves
    // 55 empty, the second 70 and 30. They also tell the heights apart, 14 pixels for the upper
    // bar and 10 for the lower.
    for (int stretch : {45, 70}) {
        auto* line = new QHBoxLayout;
        auto* bar = new QFrame;
        bar->setObjectName(QStringLiteral("bar"));
        bar->setFixedHeight(stretch == 45 ? 14 : 10);
        line->addWidget(bar, stretch);
        line->addStretch(100 - stretch);
        bars->addLayout(line);
    }
    h->addLayout(bars, 1);
    return row;
}

QWidget* createAgentChip(bool official, const AppPalette& palette)
{
    const AppLocalizations& l = appL10n();
    auto* chip = new QLabel(official ? l.agentConnectorOfficial() : l.agentConnectorCommunity());
    chip->setObjectName(QStringLiteral("connector-chip"));
    const QColor tone = official ? palette.accent() : palette.textSecondary();
    // The same colour marker is used twice, so the text and the border share one tone.
    chip->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 6px; padding: 0 4px; font-size: 10px;")
                            .arg(tone.name()));
    return chip;
}

} // namespace

CreateAgentPage::CreateAgentPage(ProviderContainer& scope, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("create-agent-page"));
    const AppLocalizations& l = appL10n();
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    chrome_ = new PairingPageChrome(this, l.agentRegister(), std::move(onBack));
    layout->addWidget(chrome_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(24, 16, 24, 24);
    v->setSpacing(12);
    v->addWidget(createAgentHeading(l.agentChooseConnectMethod(), palette));
    // rebuildCatalogue replaces the widget inside this holder, so the section keeps its place
    // between the heading and the fixed rows below.
    auto* catalogueHolder = new QWidget;
    catalogue_ = new QVBoxLayout(catalogueHolder);
    catalogue_->setContentsMargins(0, 0, 0, 0);
    v->addWidget(catalogueHolder);

    auto* diyIcon = new QLabel(QStringLiteral("\u270e"));
    diyIcon->setAlignment(Qt::AlignCenter);
    QFont big = diyIcon->font();
    big.setPixelSize(28);
    diyIcon->setFont(big);
    // Without a connector, the flag alone decides the variant: true here opens the protocol
    // instruction, false in the code-only row below opens the bare code.
    auto* protocol = new AgentOptionCard({.leading = diyIcon,
                                          .title = l.agentProtocolDiyTitle(),
                                          .subtitle = l.agentProtocolDiySubtitle(),
                                          .onTap = [this] { openConnect(std::nullopt, true); }});
    protocol->setObjectName(QStringLiteral("agent-option-protocol"));
    v->addWidget(protocol);
    v->addSpacing(8);
    v->addWidget(createAgentHeading(l.agentDiySectionTitle(), palette));
    auto* codeOnly = new AgentDiyRow(QStringLiteral("#"), l.agentCodeOnlyTitle(), l.agentCodeOnlySubtitle(),
                                     QStringLiteral("\u203a"), [this] { openConnect(std::nullopt, false); });
    codeOnly->setObjectName(QStringLiteral("agent-diy-code-only"));
    v->addWidget(codeOnly);
    auto* openSource = new AgentDiyRow(QStringLiteral("</>"), l.agentDiyOpenSourceTitle(), l.agentDiyOpenSourceSubtitle(),
                                       QStringLiteral("\u2197"), [this] { openProtocolDocument(); });
    openSource->setObjectName(QStringLiteral("agent-diy-open-source"));
    v->addWidget(openSource);
    auto* submit = new AgentDiyRow(QStringLiteral("\u21e7"), l.agentDiySubmitTitle(), l.agentDiySubmitSubtitle(),
                                   QStringLiteral("\u203a"), [this] { submitProject(); });
    submit->setObjectName(QStringLiteral("agent-diy-submit"));
    v->addWidget(submit);
    v->addStretch(1);
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);

    // The subscription covers later changes, and the direct call draws the state found on opening.
    // Both need catalogue_, which is why they come last.
    sub_ = scope_.listen(connectorCatalogProvider, [this](const ConnectorCatalogState&) { rebuildCatalogue(); });
    rebuildCatalogue();
}

void CreateAgentPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    chrome_->sync();
}

void CreateAgentPage::rebuildCatalogue()
{
    // Retry sits in the banner inside this body, so a state change set off by its click could lead
    // here while the button's handler is still running; deleteLater keeps the button alive until
    // that is over.
    if (catalogueBody_) catalogueBody_->deleteLater();
    const AppPalette& palette = AppPaletteContext::palette(this);
    const ConnectorCatalogState state = scope_.read(connectorCatalogProvider);
    catalogueBody_ = new QWidget;
    auto* v = new QVBoxLayout(catalogueBody_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    // While loading, three placeholder rows stand in for the list, and neither the banner nor the
    // empty text is shown.
    if (state.source == ConnectorCatalogSource::loading) {
        catalogueBody_->setObjectName(QStringLiteral("catalog-skeleton"));
        for (int i = 0; i < 3; ++i) v->addWidget(createAgentSkeletonRow(palette));
        catalogue_->addWidget(catalogueBody_);
        return;
    }
    catalogueBody_->setObjectName(QStringLiteral("catalog-list"));
    // The banner comes on top of whatever the fallback state holds: its connectors are still
    // listed and can be tapped, and if it has none, the empty text appears under the banner.
    if (state.source == ConnectorCatalogSource::fallback) v->addWidget(buildDegradedBanner());
    if (state.isEmpty()) {
        auto* empty = new QLabel(appL10n().agentCatalogEmpty());
        empty->setObjectName(QStringLiteral("catalog-empty"));
        empty->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.textTertiary().name()));
        v->addWidget(empty);
    }
    for (const AgentConnector& c : state.connectors) {
        auto* repo = new QLabel(c.repoLabel());
        repo->setObjectName(QStringLiteral("connector-repo-label"));
        repo->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.textTertiary().name()));
        // The tap callback captures the connector by value, because c refers to an element of the
        // local state, which is gone when this method returns.
        auto* card = new AgentOptionCard({.leading = new ConnectorAvatar(c, 48),
                                          .title = c.agentName,
                                          .subtitle = c.repoLabel(),
                                          .onTap = [this, c] { openConnect(c, false); },
                                          .badge = createAgentChip(c.official, palette),
                                          .subtitleView = repo});
        card->setObjectName(QStringLiteral("connector-card-") + c.id);
        v->addWidget(card);
    }
    catalogue_->addWidget(catalogueBody_);
    debugPrint("[agent_pairing] connectors listed: " + std::to_string(state.connectors.size()));
}

QWidget* CreateAgentPage::buildDegradedBanner()
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("catalog-degraded"));
    banner->setStyleSheet(QStringLiteral("#catalog-degraded { background: %1; border-radius: 10px; }").arg(palette.warningSoft().name()));
    auto* h = new QHBoxLayout(banner);
    h->setContentsMargins(12, 8, 8, 8);
    auto* icon = new QLabel(QStringLiteral("\u2601"));
    icon->setStyleSheet(QStringLiteral("color: %1;").arg(palette.warning().name()));
    h->addWidget(icon);
    auto* text = new QLabel(appL10n().agentCatalogDegraded());
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(palette.textSecondary().name()));
    h->addWidget(text, 1);
    auto* retry = AppButton::ghost(appL10n().commonRetry(), [this] { retryCatalogue(); }, {.size = AppButtonSize::small});
    retry->setObjectName(QStringLiteral("catalog-retry"));
    h->addWidget(retry);
    return banner;
}

// Nothing is redrawn from here: the provider's notifier does the retry, and a changed state comes
// back through the subscription made in the constructor.
void CreateAgentPage::retryCatalogue()
{
    fireAndForget("agentPairing.catalogRetry", scope_.read(connectorCatalogProvider.notifier)->retry());
}

// With a connector the page shows its install command; without one, protocolDiy picks between the
// protocol instruction and the bare code. Constructing the page already starts the registration of
// a code, before the page is pushed.
void CreateAgentPage::openConnect(std::optional<AgentConnector> connector, bool protocolDiy)
{
    auto* page = new ConnectAgentPage(scope_, std::move(connector), protocolDiy);
    // The title is taken from the page, because connector has been moved into it and can no longer
    // be read here.
    const QString title = page->pageTitle();
    debugPrint(std::string("[agent_pairing] connect page opened"));
    // The lambda has no captures, since those would be gone after the first suspension, while
    // parameters live in the coroutine's frame. The QPointer tells whether this page still exists
    // to push onto.
    fireAndForget("agentPairing.connect", [](QPointer<CreateAgentPage> self, QWidget* p, QString t) -> Task<void> {
        if (!self) {
            // The new page has no parent that would delete it, so it has to be freed here when it
            // cannot be pushed.
            delete p;
            co_return;
        }
        co_await pushModalSubPage(self, p, t);
    }(this, page, title));
}

void CreateAgentPage::openProtocolDocument()
{
    fireAndForget("agentPairing.protocolDoc", openMarkdownLink(this, agentProtocolDocUrl()));
}

void CreateAgentPage::submitProject()
{
    fireAndForget("agentPairing.submit", submitConnectorProject(this, scope_));
}

// Opens the page as a modal over context. Without a context it returns before the page is created,
// so there is nothing to free.
void openCreateAgentSheet(QWidget* context, ProviderContainer& scope)
{
    if (!context) return;
    auto* page = new CreateAgentPage(scope);
    debugPrint(std::string("[agent_pairing] create-agent page opened"));
    fireAndForget("agentPairing.create", [](QPointer<QWidget> ctx, QWidget* p) -> Task<void> {
        // The context may be gone by the time the coroutine runs. The page, still without a
        // parent, is then deleted instead of shown.
        if (!ctx) {
            delete p;
            co_return;
        }
        auto sheet = pushAsModal(ctx, p, {.title = appL10n().agentRegister()});
        co_await std::move(sheet);
    }(context, page));
}
