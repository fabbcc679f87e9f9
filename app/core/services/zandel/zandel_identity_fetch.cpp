/*
 * Works out a mini app's name and icon from the head of its own page and merges them with what the
 * user's entry already holds. zandelIdentityProvider watches the cached fetch for an origin; that
 * fetch runs ZandelIdentityFetcher, which loads the token, downloads the page with headers chosen
 * by hop address and parses the tags. A usable result goes to the entries controller and comes
 * back through the stored-identity provider, as the fallback while a later fetch is loading or has
 * failed. The fetch also watches the user id and whether the host was opened, so a change in
 * either starts it again.
 */
#include "app/core/services/zandel/zandel_identity_fetch.h"

#include "app/core/network/capped_html_fetch.h"
#include "app/core/network/html_head_tags.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/zandel/zandel_auth.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <QRegularExpression>

bool isZandelPlatformErrorTitle(const QString& title)
{
    // Exactly three digits and a space must open the title, so "404 Not found" with the platform
    // suffix matches and "4040 Not found" with it does not.
    static const QRegularExpression pattern(QStringLiteral("^\\d{3}\\s.*\u00B7\\s*Halvorn Zandel$"));
    return pattern.match(title.trimmed()).hasMatch();
}

ZandelIdentity parseZandelIdentityHtml(const QString& html, const QUrl& pageUrl)
{
    const HtmlHeadTags tags = HtmlHeadTags::read(html);
    std::optional<QString> title = tags.meta(QStringLiteral("og:title"));
    if (!title) title = tags.title();
    if (!title) title = tags.meta(QStringLiteral("application-name"));
    QString name = title.value_or(QString()).trimmed();
    if (name.size() > kZandelNameMax) name = name.left(kZandelNameMax);

    ZandelIdentity identity;
    // The identity is still empty at this point, so an error page passes on neither name nor icon
    // and the fetch provider writes nothing into the entries.
    if (isZandelPlatformErrorTitle(name)) return identity;
    identity.name = name;
    std::optional<QString> reference = tags.firstLinkHref({QStringLiteral("icon")});
    if (!reference)
        reference = tags.firstLinkHref({QStringLiteral("apple-touch-icon"), QStringLiteral("apple-touch-icon-precomposed")});
    if (reference) {
        // An href such as "/icon.png" has no scheme until it is joined to the page address, so the
        // scheme test has to follow the resolving. A "data:" icon fails that test and leaves
        // iconUrl empty.
        const QUrl resolved = pageUrl.resolved(QUrl(*reference));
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
    // The host set is taken once per fetch. When it is empty the token is not even loaded, and the
    // page is requested without one.
    const QSet<QString> allowed = allowedHosts_ ? allowedHosts_() : QSet<QString>();
    std::optional<QString> token;
    if (!allowed.isEmpty() && token_) {
        auto loading = token_();
        token = co_await std::move(loading);
    }
    // The headers are a function of the hop address, so a redirect to another host is judged by
    // that host and not by the first one. Token and hosts are captured as copies.
    HopHeaders headers = [token, allowed](const QUrl& hop) { return zandelAuthHeaders(hop.toString(), token, allowed); };
    // The local shared_ptr stays in the coroutine frame and keeps the client alive while the fetch
    // uses its raw pointer.
    auto client = client_;
    auto fetching = fetchCappedHtml(pageUrl, std::nullopt, client.get(), headers);
    const std::optional<CappedHtmlPage> page = co_await std::move(fetching);
    if (!page) co_return ZandelIdentity{};
    co_return parseZandelIdentityHtml(page->html, page->uri);
}

const Provider<std::shared_ptr<ZandelIdentityFetcher>> zandelIdentityFetcherProvider{
    "zandelIdentityFetcher", [](Ref& ref) {
        std::shared_ptr<SecureStore> secure = ref.read(secureStoreProvider);
        // The loader below outlives this call, so it needs its own copy of ref. Once that is
        // unmounted the loader returns an empty set, and no token is loaded.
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
        // The first opening of a host turns this from false to true and runs the fetch again, now
        // with the host in the allowed set so that the token can go along.
        if (!host.isEmpty()) ref.watch(zandelHostOpenedProvider(host));
        // Every change of user starts the cache afresh; the result is stored only for the user
        // whose cookie read the page.
        const QString user = ref.watch(authUserIdProvider);
        // Cached for 30 minutes even without listeners.
        auto link = std::make_shared<KeepAliveLink>(ref.keepAlive());
        auto expiry = std::make_shared<TimerHandle>(Clock::current().schedule(kZandelIdentityCacheMs, [link] { link->close(); }));
        // Disposal before the 30 minutes are up also ends the pending timer.
        ref.onDispose([expiry] { expiry->cancel(); });
        // Fetcher and controller are read before the co_await, so nothing after it depends on ref.
        std::shared_ptr<ZandelIdentityFetcher> fetcher = ref.read(zandelIdentityFetcherProvider);
        std::shared_ptr<ZandelEntriesController> entries = ref.read(zandelEntriesControllerProvider.notifier);
        auto fetching = fetcher->fetch(url);
        const ZandelIdentity identity = co_await std::move(fetching);
        // The user id is the one read before the fetch began; with nobody signed in, the identity
        // is returned but not stored.
        if (!identity.isEmpty() && !host.isEmpty() && !user.isEmpty())
            entries->recordResolvedIdentity(host, identity.name, identity.iconUrl, user);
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
        // Name and icon fall back separately: a page that gives a name but no icon shows the
        // fetched name beside the stored icon.
        shown.name = got && !got->name.isEmpty() ? got->name : stored.name;
        shown.iconUrl = got && !got->iconUrl.isEmpty() ? got->iconUrl : stored.iconUrl;
        return shown;
    },
    Lifetime::autoDispose};
