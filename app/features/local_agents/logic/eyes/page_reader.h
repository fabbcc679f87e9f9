#pragma once
// The body of the read_page tool: up to five addresses fetched one after another, turned into
// readable text, judged, rendered in the mini browser when the plain fetch is not enough, and
// formatted into one text under a shared character budget. A sign-in wall asks the turn's
// door flow to offer the owner a card. In a group turn a host remembered for rendering is
// read by the plain fetch only: its renders carry the owner's signed-in session.

#include "app/features/local_agents/logic/eyes/door_keeper.h"
#include "app/features/local_agents/logic/eyes/page_fetcher.h"
#include "app/features/local_agents/logic/eyes/page_renderer.h"
#include "app/features/local_agents/logic/eyes/page_verdict.h"
#include "app/features/local_agents/logic/eyes/render_memory.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

struct PageContent {
    QString title;
    QUrl address;
    QString text;
    bool truncated = false;
};

inline constexpr int kPageReaderMaxUrls = 5;
inline constexpr int kPageReaderTotalBudget = 16'000;
inline constexpr int kPageReaderPageBudget = 8'000;

// The addresses of a call's "urls" (or "url") argument: a text or a list of texts.
QStringList readPageUrls(const Json& arguments);
// Max-min fair split of the shared total over the demands.
QList<int> allocateBudget(const QList<int>& demands, int total = kPageReaderTotalBudget);

class HttpPageReader {
public:
    // renderer and doors may be null (no mini browser; no door flow).
    HttpPageReader(HttpPageFetcher fetcher, std::shared_ptr<PageRenderer> renderer, std::shared_ptr<RenderMemory> memory,
                   std::shared_ptr<PageDoorFlow> doors);

    // The tool's text; fails with McpToolError when no page could be read.
    Task<QString> readAll(QStringList addresses);
    Task<QString> read(QString address);

    // The read_page tool: checks the address count, then readAll.
    Task<QString> readPageTool(Json arguments);

private:
    struct Problem {
        QString sentence;
    };
    struct Rendered {
        PageVerdict verdict = PageVerdict::ok;
        QUrl requested;
        std::optional<PageContent> content;
    };
    using Outcome = std::variant<Problem, PageContent>;

    Task<Outcome> readOne(QString address);
    Task<Outcome> afterFetch(FetchSuccess success, QUrl requested, bool mayRender);
    Task<std::optional<Rendered>> render(QUrl uri, std::optional<int> status);
    Outcome resolve(const Rendered& rendered);
    QString verdictSentence(PageVerdict verdict, const QUrl& uri, bool rendered);

    HttpPageFetcher fetcher_;
    std::shared_ptr<PageRenderer> renderer_;
    std::shared_ptr<RenderMemory> memory_;
    std::shared_ptr<PageDoorFlow> doors_;
};

// One page with its title, address, the untrusted-content line and the text cut to the budget.
QString formatPageContent(const PageContent& page, int budget);
