/*
 * Finds the first link in a draft, fetches its page after a pause in typing and offers the result
 * as a card. The notifier tracks the current link, the dismissed link and one fetch in flight;
 * changing the link cancels the older work. Sending either takes the finished card, waits a
 * bounded time for a fetch, or goes without. Fetch results travel through a completer, so the
 * draft and the send can wait on the same fetch. The account link helpers at the end work on text
 * alone.
 */
#include "app/features/chat/logic/writing_aids/link_preview.h"

#include "app/core/links/deep_link_checks.h"
#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/network/capped_html_fetch.h"
#include "app/core/network/html_head_tags.h"
#include "platform/async/fire_and_forget.h"

#include <QRegularExpression>

namespace {

// Blank text counts as absent, and trimming comes before the cut so outer spaces do not use up the
// limit.
std::optional<QString> linkPreviewCap(const std::optional<QString>& text, int max)
{
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.size() > max ? trimmed.left(max) : trimmed;
}

const QRegularExpression& accountLinkPattern()
{
    // The host is escaped so its dots match literally. The closing word boundary rejects longer
    // ids: 26 valid characters followed by a 27th letter do not match. Group 1 is the whole id
    // with its "usr_" prefix.
    static const QRegularExpression pattern(
        QStringLiteral("(?:halvorn://u/|https?://%1/u/)(usr_[0-9A-Z]{26})\\b")
            .arg(QRegularExpression::escape(DeepLink::webHost())));
    return pattern;
}

Task<void> linkPreviewSettle(std::shared_ptr<LinkPreviewFetcher> fetcher, QString url, HttpCancelToken token,
                             Completer<std::optional<LinkPreviewFragment>> done)
{
    std::optional<LinkPreviewFragment> result;
    try {
        auto fetching = fetcher->fetch(url, token);
        result = co_await std::move(fetching);
    } catch (...) {
        result.reset();
    }
    done.complete(std::move(result));
}

} // namespace

std::optional<LinkPreviewFragment> parseLinkPreviewHtml(const QString& html, const QUrl& pageUrl, const QString& url)
{
    // Pages that build their head client-side often ship the tags inside a template.
    const HtmlHeadTags tags = HtmlHeadTags::read(html, HtmlHeadTags::Templates::include);
    std::optional<QString> title = tags.meta(QStringLiteral("og:title"));
    if (!title) title = tags.title();
    LinkPreviewFragment preview;
    // The card keeps the requested address even after a redirect, because resolveForSend compares
    // it with the link in the text.
    preview.url = url;
    preview.title = linkPreviewCap(title, kLinkPreviewTitleMax);
    if (const auto image = tags.meta(QStringLiteral("og:image"))) {
        // A relative image such as "/a.png" is resolved against the page actually reached. Other
        // schemes are dropped and the card goes without an image.
        const QUrl resolved = pageUrl.resolved(QUrl(*image));
        if (resolved.isValid() && (resolved.scheme() == QLatin1String("http") || resolved.scheme() == QLatin1String("https")))
            preview.imageUrl = resolved.toString();
    }
    preview.description = linkPreviewCap(tags.meta(QStringLiteral("og:description")), kLinkPreviewDescriptionMax);
    preview.siteName = linkPreviewCap(tags.meta(QStringLiteral("og:site_name")), kLinkPreviewSiteNameMax);
    if (!preview.title) return std::nullopt;
    return preview;
}

LinkPreviewFetcher::LinkPreviewFetcher(std::shared_ptr<HttpClient> client)
    : client_(client ? std::move(client) : std::make_shared<HttpClient>())
{
}

Task<std::optional<LinkPreviewFragment>> LinkPreviewFetcher::fetch(QString url, HttpCancelToken token)
{
    // fetchCappedHtml gets a raw pointer, so this copy keeps the client alive across the wait even
    // if the fetcher goes away.
    auto client = client_;
    auto fetching = fetchCappedHtml(url, token, client.get());
    const std::optional<CappedHtmlPage> page = co_await std::move(fetching);
    if (!page) co_return std::nullopt;
    co_return parseLinkPreviewHtml(page->html, page->uri, url);
}

const Provider<std::shared_ptr<LinkPreviewFetcher>> linkPreviewFetcherProvider{
    "linkPreviewFetcher", [](Ref&) { return std::make_shared<LinkPreviewFetcher>(); }};

LinkPreviewDraftNotifier::LinkPreviewDraftNotifier(Ref& ref, const QString&)
    : StateNotifier(std::nullopt), fetcher_(ref.read(linkPreviewFetcherProvider))
{
}

// Clearing the flag stops the debounce callback and the draft waiter from using the destroyed
// notifier, should either still run.
LinkPreviewDraftNotifier::~LinkPreviewDraftNotifier()
{
    *alive_ = false;
    debounce_.cancel();
    if (inFlight_) inFlight_->token.cancel();
}

void LinkPreviewDraftNotifier::onTextChanged(const QString& text)
{
    const std::optional<QString> url = UrlAutolinkSyntax::firstUrlIn(text);
    if (!url) {
        resetAll();
        return;
    }
    // A dismissed link stays hidden as long as it is the first one in the text; a different link
    // forgets the dismissal.
    if (url == dismissedUrl_) return;
    dismissedUrl_.reset();
    // Typing on after the same link neither restarts the pause nor drops the card.
    if (url == currentUrl_) return;
    currentUrl_ = url;
    clearCard();
    std::weak_ptr<bool> alive = alive_;
    debounce_ = Clock::current().schedule(kDebounceMs, [this, alive, target = *url] {
        if (alive.lock() && *alive.lock()) fetchForDraft(target);
    });
}

std::shared_ptr<LinkPreviewDraftNotifier::InFlight> LinkPreviewDraftNotifier::startFetch(const QString& url)
{
    auto flight = std::make_shared<InFlight>();
    flight->url = url;
    // The flight is not stored in inFlight_ here: fetchForDraft does so, while resolveForSend
    // hands it straight to the waiting send.
    fireAndForget("linkPreview.fetch", linkPreviewSettle(fetcher_, url, flight->token, flight->done));
    return flight;
}

namespace {

Task<void> linkPreviewAwaitForDraft(std::shared_ptr<bool> alive, LinkPreviewDraftNotifier* self,
                                    std::function<void(std::optional<LinkPreviewFragment>)> onDone,
                                    Completer<std::optional<LinkPreviewFragment>> done)
{
    auto waiting = done.future();
    std::optional<LinkPreviewFragment> result = co_await std::move(waiting);
    // onDone captures the notifier as a raw pointer, so the shared flag must be checked after the
    // wait and before the call.
    if (!*alive || !self) co_return;
    onDone(std::move(result));
}

} // namespace

void LinkPreviewDraftNotifier::fetchForDraft(const QString& url)
{
    if (inFlight_) inFlight_->token.cancel();
    auto flight = startFetch(url);
    inFlight_ = flight;
    std::weak_ptr<InFlight> weak = flight;
    fireAndForget("linkPreview.draft",
                  linkPreviewAwaitForDraft(alive_, this, [this, weak, url](std::optional<LinkPreviewFragment> result) {
                      const auto flight = weak.lock();
                      // A flight that was replaced, cleared or handed over to a send no longer
                      // equals inFlight_, so its late result is ignored.
                      if (!flight || flight != inFlight_) return;
                      inFlight_.reset();
                      if (result && currentUrl_ == url && mounted()) setState(std::move(result));
                  }, flight->done));
}

void LinkPreviewDraftNotifier::dismiss()
{
    // currentUrl_ stays set, so both onTextChanged and resolveForSend recognise the link as
    // dismissed.
    dismissedUrl_ = currentUrl_;
    clearCard();
}

// Stops the pending timer and the fetch but keeps both remembered links; resetAll forgets those
// too.
void LinkPreviewDraftNotifier::clearCard()
{
    debounce_.cancel();
    if (inFlight_) inFlight_->token.cancel();
    inFlight_.reset();
    if (mounted() && state()) setState(std::nullopt);
}

void LinkPreviewDraftNotifier::resetAll()
{
    currentUrl_.reset();
    dismissedUrl_.reset();
    clearCard();
}

namespace {

Task<std::optional<LinkPreviewFragment>> linkPreviewBoundedWait(Completer<std::optional<LinkPreviewFragment>> done,
                                                                HttpCancelToken token, QString url, int64_t waitMs)
{
    Completer<std::optional<LinkPreviewFragment>> bounded;
    // The timer and the fetch both feed the same completer, and the wait ends with whichever comes
    // first. On a timeout the token also stops the fetch.
    TimerHandle timer = Clock::current().schedule(waitMs, [bounded, token]() mutable {
        token.cancel();
        bounded.complete(std::nullopt);
    });
    // The completers are passed as parameters because a coroutine copies those into its frame,
    // whereas captures would die with this temporary lambda.
    fireAndForget("linkPreview.send", [](Completer<std::optional<LinkPreviewFragment>> from,
                                         Completer<std::optional<LinkPreviewFragment>> to) -> Task<void> {
        auto waiting = from.future();
        std::optional<LinkPreviewFragment> value = co_await std::move(waiting);
        to.complete(std::move(value));
    }(done, bounded));
    auto waitingBounded = bounded.future();
    std::optional<LinkPreviewFragment> result = co_await std::move(waitingBounded);
    timer.cancel();
    if (!result || result->url != url) co_return std::nullopt;
    co_return result;
}

} // namespace

// Not a coroutine itself, so the draft is read and reset during the call, before the returned task
// is awaited. Each path ends in resetAll, leaving a clean start for the next draft.
Task<std::optional<LinkPreviewFragment>> LinkPreviewDraftNotifier::resolveForSend(const QString& text)
{
    const std::optional<QString> url = UrlAutolinkSyntax::firstUrlIn(text);
    if (state() && url && state()->url == *url) {
        // Copied first, since resetAll clears the state it comes from.
        const LinkPreviewFragment card = *state();
        resetAll();
        return [](LinkPreviewFragment c) -> Task<std::optional<LinkPreviewFragment>> { co_return c; }(card);
    }
    if (url && url != dismissedUrl_) {
        // A fetch of another page is replaced, so it stops.
        if (inFlight_ && inFlight_->url != *url) inFlight_->token.cancel();
        // A running fetch of the same link is reused, so the time already spent on it counts.
        std::shared_ptr<InFlight> flight = inFlight_ && inFlight_->url == *url ? inFlight_ : startFetch(*url);
        // Must come before resetAll, which would otherwise cancel the very fetch the send is about
        // to wait for.
        inFlight_.reset();
        resetAll();
        return linkPreviewBoundedWait(flight->done, flight->token, *url, kSendWaitMs);
    }
    resetAll();
    return []() -> Task<std::optional<LinkPreviewFragment>> { co_return std::nullopt; }();
}

const NotifierProviderFamily<LinkPreviewDraftNotifier, QString> linkPreviewDraftProvider{"linkPreviewDraft", Lifetime::autoDispose};

std::optional<QString> firstAccountLinkUserId(const QString& text)
{
    const QRegularExpressionMatch match = accountLinkPattern().match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

bool isBareAccountLink(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch match =
        accountLinkPattern().match(trimmed, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    // The match has to start at the first character and end at the last, so a link with a word
    // before or after it is not bare.
    return match.hasMatch() && match.capturedEnd() == trimmed.size();
}

bool linkPreviewRedundantWithUserCard(const std::optional<QString>& userId, const QString& previewUrl)
{
    if (!userId) return false;
    // Compares ids, so a preview that points to another user's profile is kept.
    return firstAccountLinkUserId(previewUrl) == userId;
}
