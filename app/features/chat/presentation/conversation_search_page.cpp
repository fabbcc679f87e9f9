/*
 * Turns typing into a search of one conversation and shows the outcome in one of three stacked
 * views. A text change goes through onChanged(), which waits, to commit(), which drops the old
 * subscription and listens for the new query. What the provider delivers goes to showResults(),
 * which sets the status label or fills the list. committed_ is the query now in force, and shown_
 * names the state on view, so the two change together with the visible widget. A click on a hit
 * runs activate(), which reads the message id back out of the row id and passes a location to
 * openLocation.
 */
#include "app/features/chat/presentation/conversation_search_page.h"

#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/shell/app_palette_context.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/search_providers.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/l10n/app_localizations.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

ConversationSearchPage::ConversationSearchPage(ProviderContainer& scope, QString chatId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId))
{
    const AppLocalizations& l10n = appL10n();
    setObjectName(QStringLiteral("conversation-search"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(l10n.conversationSearchHint());
    field_->setClearButtonEnabled(true);
    auto* bar = new QWidget(this);
    auto* barLayout = new QVBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    barLayout->addWidget(field_);
    layout->addWidget(bar);
    body_ = new QStackedWidget(this);
    layout->addWidget(body_, 1);
    prompt_ = new QLabel(l10n.conversationSearchPrompt(), body_);
    prompt_->setAlignment(Qt::AlignCenter);
    state_ = new QLabel(body_);
    state_->setAlignment(Qt::AlignCenter);
    list_ = new ChatListView(body_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    model_ = new ChatListModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(
        new ChatListDelegate(*model_, [this]() -> const AppPalette& { return AppPaletteContext::palette(this); }, list_));
    list_->onClick = [this](int row, Qt::KeyboardModifiers) { activate(row); };
    // A stacked widget shows the first page added to it, so prompt_ goes first to match the
    // initial "prompt" in shown_.
    body_->addWidget(prompt_);
    body_->addWidget(state_);
    body_->addWidget(list_);
    // Only a default: the member is public and can be replaced after construction. Without a
    // router the call does nothing.
    openLocation = [this](const QString& location) {
        if (auto router = scope_.read(appRouterProvider)) router->push(location);
    };
    connect(field_, &QLineEdit::textChanged, this, &ConversationSearchPage::onChanged);
    field_->setFocus();
}

QString ConversationSearchPage::shownState() const { return shown_; }

QStringList ConversationSearchPage::rowIds() const
{
    QStringList out;
    for (const ChatListRow& r : model_->rows()) out << r.id;
    return out;
}

void ConversationSearchPage::onChanged(const QString& text)
{
    // The text is captured by value, so the commit uses what was in the field when the timer was
    // set. The QPointer turns a timer that fires after the page is gone into a no-op.
    debounce_ = Clock::current().schedule(kDebounceMs, [self = QPointer<ConversationSearchPage>(this), text] {
        if (self) self->commit(text.trimmed());
    });
}

void ConversationSearchPage::commit(const QString& query)
{
    // Compares trimmed text, so typing a space after "abc" starts no second search. Clearing the
    // field commits an empty query, after which "abc" counts as new again.
    if (query == committed_) return;
    committed_ = query;
    // The old query's subscription ends before anything else is shown, so its late results cannot
    // replace the prompt or the new query's state.
    sub_.reset();
    if (committed_.isEmpty()) {
        shown_ = QStringLiteral("prompt");
        body_->setCurrentWidget(prompt_);
        return;
    }
    ++searches_;
    sub_ = scope_.listen(
        conversationSearchProvider({chatId_, committed_}),
        [this](const AsyncValue<ChatSearchResults>& value) { showResults(value); }, true);
}

void ConversationSearchPage::showResults(const AsyncValue<ChatSearchResults>& value)
{
    const AppLocalizations& l10n = appL10n();
    // A value wins over an error or loading flag: "failed" and "loading" appear only when there
    // are no results to show.
    const ChatSearchResults* results = value.valueOrNull();
    if (!results) {
        shown_ = value.hasError() ? QStringLiteral("failed") : QStringLiteral("loading");
        state_->setText(value.hasError() ? l10n.commonLoadFailed() : QStringLiteral("\u2026"));
        body_->setCurrentWidget(state_);
        return;
    }
    if (results->messages.isEmpty() && results->files.isEmpty()) {
        shown_ = QStringLiteral("empty");
        state_->setText(l10n.conversationSearchEmpty());
        body_->setCurrentWidget(state_);
        return;
    }
    QList<ChatListRow> rows;
    // Adds a header and its hits, or nothing for an empty group. Headers take up row numbers too:
    // two text hits and one file hit give five rows, with headers at 0 and 3.
    auto section = [&](const QString& title, const QList<MessageHit>& hits, bool file) {
        if (hits.isEmpty()) return;
        ChatListRow header;
        header.kind = ChatListRow::Kind::header;
        header.id = QStringLiteral("header-") + title;
        header.title = title;
        rows.push_back(header);
        for (const MessageHit& hit : hits) {
            ChatListRow r;
            r.kind = ChatListRow::Kind::hit;
            // activate() parses this id, so both prefixes must keep exactly two dashes before the
            // message id.
            r.id = (file ? QStringLiteral("file-hit-") : QStringLiteral("text-hit-")) + hit.message.id;
            r.chatId = hit.message.chatId;
            r.title = hit.message.senderDisplayName.value_or(hit.message.senderId);
            r.time = chatRowTimeLabel(l10n, hit.message.emittedAt, Clock::current().nowMs());
            r.preview.text = hit.matchedText;
            r.fileHit = file;
            r.query = committed_;
            rows.push_back(r);
        }
    };
    section(l10n.chatSearchSectionText(), results->messages, false);
    section(filesSectionTitle(l10n), results->files, true);
    model_->setRows(std::move(rows));
    shown_ = QStringLiteral("results");
    body_->setCurrentWidget(list_);
}

void ConversationSearchPage::activate(int row)
{
    // Headers are rows as well and can be clicked, so anything but a hit is ignored here.
    const ChatListRow hit = model_->at(row);
    if (hit.kind != ChatListRow::Kind::hit) return;
    const ChatListState list = scope_.read(chatListProvider);
    const Chat* chat = list.find(chatId_);
    // The chat may not be in the loaded list. The selection then gets the default name, both flags
    // false and no peer id, and still opens by chatId_.
    ChatSelection s;
    s.sessionId = chatId_;
    s.name = chat ? chatDisplayName(*chat, appL10n()) : appL10n().chatDefaultSessionName();
    s.isAgent = chat && chat->peer && chat->peer->isAgent();
    s.isGroup = chat && chat->type == u"group";
    if (chat && chat->peer && !chat->peer->id.isEmpty()) s.peerId = chat->peer->id;
    // Takes everything after the second dash, so dashes inside the message id survive:
    // "text-hit-a-7" gives "a-7".
    s.messageId = hit.id.section(QChar(u'-'), 2);
    openLocation(chatRoomLocation(s));
}
