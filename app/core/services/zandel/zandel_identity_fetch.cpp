#include "app/core/services/zandel/zandel_identity_fetch.h"

#include "app/core/network/capped_html_fetch.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_auth.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QRegularExpression>

#include <gumbo.h>

namespace {

template <typename Fn> void zandelWalk(const GumboNode* node, Fn& visit)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
    if (node->type == GUMBO_NODE_ELEMENT) visit(node);
    const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) zandelWalk(static_cast<const GumboNode*>(children.data[i]), visit);
}

void zandelText(const GumboNode* node, QString& out)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) zandelText(static_cast<const GumboNode*>(children.data[i]), out);
}

QString zandelAttribute(const GumboNode* node, const char* name)
{
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? QString::fromUtf8(a->value) : QString();
}

bool zandelHasAttribute(const GumboNode* node, const char* name)
{
    return gumbo_get_attribute(&node->v.element.attributes, name) != nullptr;
}

std::optional<QString> zandelMeta(const std::vector<const GumboNode*>& metas, const char* name)
{
    const GumboNode* found = nullptr;
    for (const char* attribute : {"property", "name"}) {
        for (const GumboNode* meta : metas)
            if (zandelHasAttribute(meta, attribute) && zandelAttribute(meta, attribute) == QLatin1String(name)) {
                found = meta;
                break;
            }
        if (found) break;
    }
    if (!found || !zandelHasAttribute(found, "content")) return std::nullopt;
    const QString value = zandelAttribute(found, "content").trimmed();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

bool isZandelPlatformErrorTitle(const QString& title)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{3}\\s.*\u00B7\\s*Halvorn Zandel$"));
    return pattern.match(title.trimmed()).hasMatch();
}

ZandelIdentity parseZandelIdentityHtml(const QString& html, const QUrl& pageUrl)
{
    const QByteArray bytes = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
    std::vector<const GumboNode*> metas;
    std::vector<const GumboNode*> links;
    const GumboNode* titleElement = nullptr;
    auto visit = [&](const GumboNode* node) {
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_META) metas.push_back(node);
        else if (tag == GUMBO_TAG_LINK) links.push_back(node);
        else if (tag == GUMBO_TAG_TITLE && !titleElement) titleElement = node;
    };
    zandelWalk(output->root, visit);

    std::optional<QString> title = zandelMeta(metas, "og:title");
    if (!title && titleElement) {
        QString text;
        zandelText(titleElement, text);
        title = text.trimmed();
    }
    if (!title) title = zandelMeta(metas, "application-name");
    QString name = title.value_or(QString()).trimmed();
    if (name.size() > kZandelNameMax) name = name.left(kZandelNameMax);

    ZandelIdentity identity;
    if (isZandelPlatformErrorTitle(name)) {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        return identity;
    }
    identity.name = name;
    QString icon;
    QString touchIcon;
    for (const GumboNode* link : links) {
        const QString href = zandelAttribute(link, "href").trimmed();
        if (href.isEmpty()) continue;
        const QStringList rel = zandelAttribute(link, "rel").toLower().split(QRegularExpression(QStringLiteral("\\s+")),
                                                                             Qt::SkipEmptyParts);
        if (rel.contains(QLatin1String("icon"))) {
            if (icon.isEmpty()) icon = href;
        } else if (rel.contains(QLatin1String("apple-touch-icon")) || rel.contains(QLatin1String("apple-touch-icon-precomposed"))) {
            if (touchIcon.isEmpty()) touchIcon = href;
        }
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    const QString reference = !icon.isEmpty() ? icon : touchIcon;
    if (!reference.isEmpty()) {
        const QUrl resolved = pageUrl.resolved(QUrl(reference));
        const QString scheme = resolved.scheme().toLower();
        if (scheme == u"http" || scheme == u"https") identity.iconUrl = resolved.toString(QUrl::FullyEncoded);
    }
    return identity;
}

ZandelIdentityFetcher::ZandelIdentityFetcher(TokenLoader token, AllowedHosts allowedHosts, std::shared_ptr<HttpClient> client)
    : token_(std::move(token)), allowedHosts_(std::move(allowedHosts)), client_(std::move(client))
{
}

Task<ZandelIdentity> ZandelIdentityFetcher::fetch(QString pageUrl)
{
    const QSet<QString> allowed = allowedHosts_ ? allowedHosts_() : QSet<QString>();
    std::optional<QString> token;
    if (!allowed.isEmpty() && token_) {
        auto loading = token_();
        token = co_await std::move(loading);
    }
    HopHeaders headers = [token, allowed](const QUrl& hop) { return zandelAuthHeaders(hop.toString(), token, allowed); };
    auto client = client_;
    auto fetching = fetchCappedHtml(pageUrl, std::nullopt, client.get(), headers);
    const std::optional<CappedHtmlPage> page = co_await std::move(fetching);
    if (!page) co_return ZandelIdentity{};
    co_return parseZandelIdentityHtml(page->html, page->uri);
}

const Provider<std::shared_ptr<ZandelIdentityFetcher>> zandelIdentityFetcherProvider{
    "zandelIdentityFetcher", [](Ref& ref) {
        std::shared_ptr<SecureStore> secure = ref.read(secureStoreProvider);
        const Ref self = ref;
        return std::make_shared<ZandelIdentityFetcher>(
            [secure]() { return storedAccessToken(*secure); },
            [self]() { return self.mounted() ? self.read(openedZandelHostsProvider) : QSet<QString>(); });
    }};

const ProviderFamily<bool, QString> zandelHostOpenedProvider{
    "zandelHostOpened", [](Ref& ref, const QString& host) { return ref.watch(openedZandelHostsProvider).contains(host); },
    Lifetime::autoDispose};

const FutureProviderFamily<ZandelIdentity, QString> zandelIdentityFetchProvider{
    "zandelIdentityFetch",
    [](Ref& ref, const QString& url) -> Task<ZandelIdentity> {
        if (url.isEmpty()) co_return ZandelIdentity{};
        const QString host = QUrl(url).host().toLower();
        if (!host.isEmpty()) ref.watch(zandelHostOpenedProvider(host));
        // Cached for 30 minutes even without listeners.
        auto link = std::make_shared<KeepAliveLink>(ref.keepAlive());
        auto expiry = std::make_shared<TimerHandle>(Clock::current().schedule(kZandelIdentityCacheMs, [link] { link->close(); }));
        ref.onDispose([expiry] { expiry->cancel(); });
        std::shared_ptr<ZandelIdentityFetcher> fetcher = ref.read(zandelIdentityFetcherProvider);
        std::shared_ptr<ZandelEntriesController> entries = ref.read(zandelEntriesControllerProvider.notifier);
        auto fetching = fetcher->fetch(url);
        const ZandelIdentity identity = co_await std::move(fetching);
        if (!identity.isEmpty() && !host.isEmpty()) entries->recordResolvedIdentity(host, identity.name, identity.iconUrl);
        co_return identity;
    },
    Lifetime::autoDispose};

namespace {

// The identity stored in one host's entry, so the merged identity follows that entry only.
const ProviderFamily<ZandelIdentity, QString> zandelStoredIdentityProvider{
    "zandelStoredIdentity",
    [](Ref& ref, const QString& host) {
        const std::optional<ZandelEntry> entry = ref.watch(zandelEntriesControllerProvider).entryFor(host);
        return entry ? ZandelIdentity{entry->resolvedName, entry->resolvedIconUrl} : ZandelIdentity{};
    },
    Lifetime::autoDispose};

} // namespace

const ProviderFamily<ZandelIdentity, QString> zandelIdentityProvider{
    "zandelIdentity",
    [](Ref& ref, const QString& origin) {
        const AsyncValue<ZandelIdentity> fetched = ref.watch(zandelIdentityFetchProvider(origin));
        const ZandelIdentity* got = fetched.valueOrNull();
        const QString host = QUrl(origin).host().toLower();
        const ZandelIdentity stored = host.isEmpty() ? ZandelIdentity{} : ref.watch(zandelStoredIdentityProvider(host));
        ZandelIdentity shown;
        shown.name = got && !got->name.isEmpty() ? got->name : stored.name;
        shown.iconUrl = got && !got->iconUrl.isEmpty() ? got->iconUrl : stored.iconUrl;
        return shown;
    },
    Lifetime::autoDispose};
