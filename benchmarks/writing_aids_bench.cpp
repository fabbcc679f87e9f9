// The writing aids on the typing path: one keystroke in a 5,000-character group draft with 50
// mentions through the whole chain (reconcile, triggers, slash candidates, preview debounce),
// reported as a ratio to the same edit of a bare QTextDocument; and the link preview parse of a
// 256 KiB page as a ratio to the HTML parser alone.
#include "app/features/chat/logic/writing_aids/link_preview.h"
#include "app/features/chat/logic/writing_aids/mention_text_controller.h"
#include "app/features/chat/logic/writing_aids/picker_rules.h"
#include "app/features/chat/logic/writing_aids/slash_commands.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/time/virtual_clock.h"

#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <chrono>

namespace {

// Steady clock, so a system time change in mid-run can't make an interval negative or skew the
// sums built from it.
double writingAidsSeconds(const std::chrono::steady_clock::time_point& from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_KeystrokeInAMentionDraft(benchmark::State& state)
{
    benchsupport::ensureApp();
    // Declared before the scope and the controller, so it outlives both. Nothing below advances
    // it, so a debounce timed by this clock can't come due inside the loop.
    VirtualClock clock;
    ScopedClock useClock(clock);
    ProviderContainer scope;
    auto preview = scope.read(linkPreviewDraftProvider("bench").notifier);
    ProviderSubscription keep = scope.listen(linkPreviewDraftProvider("bench"), [](const std::optional<LinkPreviewFragment>&) {});
    MentionTextEditingController ctrl;
    QString text;
    for (int i = 0; i < 50; ++i) {
        // Each round adds 81 characters, 80 letters and a space, and puts the caret at the new
        // end. The text is read back after each step because the mention's insertion changes its
        // length, which the next round's offsets build on.
        ctrl.setValue({text + QString(80, QLatin1Char('w')) + QLatin1Char(' '), int(text.size()) + 81});
        text = ctrl.text();
        ctrl.insertMention(int(text.size()), QStringLiteral("Member%1").arg(i), QStringLiteral("u%1").arg(i));
        text = ctrl.text();
    }
    // The filler's length must not go negative: 50 rounds of 81 take 4,050 characters, which
    // leaves 950 for what the mentions insert. The link then brings the draft to 5,022.
    text += QString(5000 - text.size(), QLatin1Char('t')) + QStringLiteral(" https://example.org/x");
    ctrl.setValue({text, int(text.size())});
    QList<QuickCommand> phrases;
    for (const char* name : {"/new", "/stop", "/restart", "/help"}) phrases.push_back({name, name, {}, QuickCommandScope::agents, {}});
    QTextDocument bare(text);
    const int at = 2500;
    double chain = 0;
    double plain = 0;
    bool insert = true;
    for (auto _ : state) {
        // Built before the clock starts, so neither side pays for it. Insertions and deletions
        // alternate: "x" goes in at 2,500 with the caret at 2,501, then the original text returns
        // with the caret at 2,500. The draft therefore doesn't grow with the iteration count.
        const QString next = insert ? text.left(at) + QLatin1Char('x') + text.mid(at) : text;
        auto t0 = std::chrono::steady_clock::now();
        ctrl.setValue({next, at + (insert ? 1 : 0)});
        const auto trigger = computeComposerTrigger(std::nullopt, ctrl.value().caret, ctrl.text(), true, true);
        benchmark::DoNotOptimize(trigger);
        benchmark::DoNotOptimize(orderSlashCandidates(phrases, {}, QString(), {}));
        preview->onTextChanged(ctrl.text());
        chain += writingAidsSeconds(t0);
        t0 = std::chrono::steady_clock::now();
        // Mirrors the same edit: the deletion starts at 2,500, where the previous pass put its
        // "x", so both texts stay in step.
        QTextCursor cursor(&bare);
        cursor.setPosition(at);
        if (insert) cursor.insertText(QStringLiteral("x"));
        else cursor.deleteChar();
        plain += writingAidsSeconds(t0);
        insert = !insert;
    }
    // Both sums cover the same iterations, so no division by their count is needed: 0.6 s against
    // 0.2 s gives 3.
    state.counters["ratio_to_bare_document"] = plain > 0 ? chain / plain : 0;
}
BENCHMARK(BM_KeystrokeInAMentionDraft);

QString writingAidsPage()
{
    QString html = QStringLiteral("<html><head><title>Bench page</title><meta property=\"og:title\" content=\"Bench\">"
                                  "<meta property=\"og:image\" content=\"/i.png\"></head><body>");
    while (html.size() < 256 * 1024) html += QStringLiteral("<p class=\"x\">Some paragraph text with <a href=\"/a\">a link</a>.</p>");
    return html + QStringLiteral("</body></html>");
}

void BM_ParseLinkPreviewHtml(benchmark::State& state)
{
    const QString html = writingAidsPage();
    const QUrl page("https://example.org/post");
    double ours = 0;
    double gumboOnly = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parseLinkPreviewHtml(html, page, page.toString()));
        ours += writingAidsSeconds(t0);
        t0 = std::chrono::steady_clock::now();
        // The conversion is timed because the parser takes UTF-8 bytes. The buffer must outlive
        // the parse tree, whose nodes point into it.
        const QByteArray bytes = html.toUtf8();
        GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()));
        // Freed with the options it was parsed with, since they carry the allocator; the release
        // counts towards the baseline.
        gumbo_destroy_output(&kGumboDefaultOptions, out);
        gumboOnly += writingAidsSeconds(t0);
    }
    state.counters["ratio_to_gumbo"] = gumboOnly > 0 ? ours / gumboOnly : 0;
}
BENCHMARK(BM_ParseLinkPreviewHtml);

} // namespace
