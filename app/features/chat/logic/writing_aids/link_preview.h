#pragma once
// The preview card of the draft's first link: followed with a 700 ms debounce, fetched over
// HTTPS only, dismissible, and handed to the send with at most 1200 ms of waiting. Also the
// page parsing and the profile-link rules that let a contact card replace a preview.
//
//   auto draft = scope.read(linkPreviewDraftProvider(chatId).notifier);
//   draft->onTextChanged(field->toPlainText());
//   SharedLinkPreview preview = SharedLinkPreview::from(draft->resolveForSend(text));

#include "app/core/models/fragment.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/http/http_cancel_token.h"
#include "platform/http/http_client.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

inline constexpr int kLinkPreviewTitleMax = 160;
inline constexpr int kLinkPreviewDescriptionMax = 400;
inline constexpr int kLinkPreviewSiteNameMax = 80;

// The preview of a fetched page (final URL pageUrl) requested as url; none without a title.
std::optional<LinkPreviewFragment> parseLinkPreviewHtml(const QString& html, const QUrl& pageUrl, const QString& url);

class LinkPreviewFetcher {
public:
    explicit LinkPreviewFetcher(std::shared_ptr<HttpClient> client = nullptr);
    virtual ~LinkPreviewFetcher() = default;
    // Never fails: every problem gives none.
    virtual Task<std::optional<LinkPreviewFragment>> fetch(QString url, HttpCancelToken token);

private:
    std::shared_ptr<HttpClient> client_;
};

// The fetcher the draft notifiers use; tests put one with their own client here.
extern const Provider<std::shared_ptr<LinkPreviewFetcher>> linkPreviewFetcherProvider;

class LinkPreviewDraftNotifier : public StateNotifier<std::optional<LinkPreviewFragment>> {
public:
    static constexpr int64_t kDebounceMs = 700;
    static constexpr int64_t kSendWaitMs = 1200;

    LinkPreviewDraftNotifier(Ref& ref, const QString& chatId);
    ~LinkPreviewDraftNotifier() override;

    void onTextChanged(const QString& text);
    void dismiss();
    // The preview to attach to a send of text; resolves within kSendWaitMs.
    Task<std::optional<LinkPreviewFragment>> resolveForSend(const QString& text);

    std::optional<QString> currentUrl() const { return currentUrl_; }
    std::optional<QString> dismissedUrl() const { return dismissedUrl_; }
    bool fetching() const { return inFlight_ != nullptr; }

private:
    struct InFlight {
        HttpCancelToken token;
        QString url;
        Completer<std::optional<LinkPreviewFragment>> done;
    };
    std::shared_ptr<InFlight> startFetch(const QString& url);
    void fetchForDraft(const QString& url);
    void clearCard();
    void resetAll();

    std::shared_ptr<LinkPreviewFetcher> fetcher_;
    TimerHandle debounce_;
    std::shared_ptr<InFlight> inFlight_;
    std::optional<QString> currentUrl_;
    std::optional<QString> dismissedUrl_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern const NotifierProviderFamily<LinkPreviewDraftNotifier, QString> linkPreviewDraftProvider;

// The user id ("usr_" and 26 of 0-9, A-Z) of the first profile link in the text: the app
// scheme's "halvorn://u/<id>" or the web form on the service's host.
std::optional<QString> firstAccountLinkUserId(const QString& text);
// The trimmed text is one profile link and nothing else.
bool isBareAccountLink(const QString& text);
bool linkPreviewRedundantWithUserCard(const std::optional<QString>& userId, const QString& previewUrl);
