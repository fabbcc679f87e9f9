// Markdown against its baselines, ratios in one run: a 20 KB chat text laid out with the chat's
// inline syntaxes and the prose style, against md4c alone on the same text; the editor's
// re-highlighting per keystroke at 3,000 characters and at 50 KB, against setting the same plain
// text; every pattern over 64 KB of adversarial input, against 64 KB of plain prose.
#include "app/core/markdown/markdown_highlight.h"
#include "app/core/markdown/markdown_layout.h"
#include "app/core/markdown/markdown_syntaxes.h"
#include "app/core/markdown/prose_markdown.h"
#include "app/core/theme/app_palette.h"
#include "benchmarks/support/bench_app.h"

#include <md4c.h>

#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using MdClock = std::chrono::steady_clock;

double mdMicrosSince(MdClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(MdClock::now() - t0).count();
}

// Whole chunks are appended until the size is reached, then the text is cut to exactly `size`
// UTF-16 units. The end may therefore fall inside a link or a code fence, which leaves that last
// construct unclosed.
QString mdChatText(qsizetype size)
{
    const QString chunk = QStringLiteral(
        "## Update for @Ann Lee\n\nThe **build** passed; run `/model gpt fast` or /approve allow-once. "
        "See https://example.org/runs/42 (and [the notes](https://x.y/n)).\n\n- one *item*\n- two ~~items~~\n\n"
        "> quoted line with `code`\n\n```\nint main() { return 0; }\n```\n\n");
    QString out;
    while (out.size() < size)
        out += chunk;
    return out.left(size);
}

QString mdProse(qsizetype size)
{
    QString out;
    while (out.size() < size)
        out += QStringLiteral("The quick brown fox jumps over the lazy dog, and then rests a while. ");
    return out.left(size);
}

// Each input repeats one short unit that begins or resembles a syntax. With 64 KB of `[a](`, for
// example, there are 65,536 / 4 = 16,384 link openings and no closing parenthesis. A pattern that
// scanned to the end of the text from every opening would take quadratic time here, and that shows
// as a high ratio against prose.
std::vector<QString> mdAdversarial(qsizetype size)
{
    auto fill = [size](const QString& unit) {
        QString s;
        while (s.size() < size)
            s += unit;
        return s.left(size);
    };
    return {fill(QStringLiteral("http://a.")), fill(QStringLiteral("/a ")), fill(QStringLiteral("`/a b ")),
            fill(QStringLiteral("@An")), fill(QStringLiteral("**[x](")), fill(QStringLiteral("\n**")),
            fill(QStringLiteral("# ")), fill(QStringLiteral("[a]("))};
}

// Returning 0 tells md4c to carry on; a nonzero value from a callback would abort the parse and
// make the baseline too cheap.
int mdNoBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
int mdNoSpan(MD_SPANTYPE, void*, void*) { return 0; }
int mdNoText(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

// The parser struct is zeroed first, so the fields not set here stay null or 0. All five callbacks
// have to be set because md4c calls them without testing for null. Since they do nothing, the
// measured time is that of parsing alone.
void mdParseOnly(const QByteArray& utf8)
{
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = mdNoBlock;
    parser.leave_block = mdNoBlock;
    parser.enter_span = mdNoSpan;
    parser.leave_span = mdNoSpan;
    parser.text = mdNoText;
    md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, nullptr);
}

// Every pattern pass feeds its result size into one sum, which the caller hands to
// `DoNotOptimize`, so no pass can be dropped as unused. The sum itself has no meaning.
double mdAllPatterns(const QString& text, const InlineSyntaxList& syntaxes)
{
    double sink = 0;
    sink += static_cast<double>(applyInlineSyntaxes(text, syntaxes).size());
    sink += static_cast<double>(flattenMarkdownForPreview(text).size());
    sink += looksLikeMarkdown(text) ? 1 : 0;
    sink += static_cast<double>(normalizeStrandedEmphasis(text).size());
    sink += static_cast<double>(markdownHighlightRuns(text, AppPalette::light()).size());
    return sink;
}

void BM_ChatTextAgainstMd4cAlone(benchmark::State& state)
{
    benchsupport::BenchApp<QGuiApplication> app("markdown_bench");
    const QString text = mdChatText(20 * 1024);
    // Converted ahead of the loop, so the md4c side is not charged for the change from UTF-16 to
    // UTF-8.
    const QByteArray utf8 = text.toUtf8();
    const MarkdownStyle style = proseMarkdownStyleSheet(AppPalette::light());
    const InlineSyntaxList syntaxes =
        chatInlineSyntaxes(MentionSyntax::forNames({{QStringLiteral("Ann Lee"), QStringLiteral("mention:u1")}}), true);
    MarkdownLayoutOptions options;
    // The options hold only a pointer to the list, so `syntaxes` must outlive every layout call
    // that uses them.
    options.syntaxes = &syntaxes;
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        auto t0 = MdClock::now();
        // A new document per iteration keeps earlier layouts from affecting this one. Its
        // construction counts towards the layout time, but its destruction comes at the end of the
        // loop body, after both measurements.
        QTextDocument doc;
        layOutMarkdown(doc, text, style, options);
        ours += mdMicrosSince(t0);
        t0 = MdClock::now();
        mdParseOnly(utf8);
        bare += mdMicrosSince(t0);
    }
    // Times are summed over the loop and divided once here, which makes the first two counters
    // means per iteration. The ratio can use the raw sums because both cover the same number of
    // iterations.
    const double n = static_cast<double>(state.iterations());
    state.counters["layout_us"] = ours / n;
    state.counters["md4c_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_ChatTextAgainstMd4cAlone)->Unit(benchmark::kMillisecond);

void BM_HighlightPerKeystrokeAgainstPlainText(benchmark::State& state)
{
    benchsupport::BenchApp<QGuiApplication> app("markdown_bench");
    QString text = mdChatText(state.range(0));
    double ours = 0;
    double bare = 0;
    QTextDocument doc;
    for (auto _ : state) {
        // One character is added before the measurements and removed after them. Each iteration
        // thus handles the same length, 3,001 characters for the 3,000 argument, instead of a text
        // that grows with the iteration count.
        text += u'x';
        auto t0 = MdClock::now();
        benchmark::DoNotOptimize(markdownHighlightRuns(text, AppPalette::light()));
        ours += mdMicrosSince(t0);
        t0 = MdClock::now();
        // The document is reused between iterations, so the baseline is the cost of replacing the
        // whole text of an existing document.
        doc.setPlainText(text);
        bare += mdMicrosSince(t0);
        text.chop(1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["highlight_us"] = ours / n;
    state.counters["set_text_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
// The sizes also show how the cost grows: from 3,000 to 12,000 characters the text is four times
// as long, so a highlight time that rises by much more than four is worse than linear.
BENCHMARK(BM_HighlightPerKeystrokeAgainstPlainText)->Arg(3000)->Arg(12000)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond);

void BM_PatternsAdversarialAgainstProse(benchmark::State& state)
{
    const std::vector<QString> adversarial = mdAdversarial(64 * 1024);
    const QString prose = mdProse(64 * 1024);
    const InlineSyntaxList syntaxes =
        chatInlineSyntaxes(MentionSyntax::forNames({{QStringLiteral("Ann"), QStringLiteral("mention:u1")}}), true);
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        auto t0 = MdClock::now();
        for (const QString& input : adversarial)
            benchmark::DoNotOptimize(mdAllPatterns(input, syntaxes));
        // Dividing by the number of inputs gives the mean per input, which compares with the
        // single prose text of the same length. It also dilutes outliers: if one of the eight
        // inputs took nine times as long as prose and the rest took the same, the ratio would be
        // (9 + 7) / 8 = 2.
        ours += mdMicrosSince(t0) / static_cast<double>(adversarial.size());
        t0 = MdClock::now();
        benchmark::DoNotOptimize(mdAllPatterns(prose, syntaxes));
        bare += mdMicrosSince(t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["adversarial_us"] = ours / n;
    state.counters["prose_us"] = bare / n;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}
BENCHMARK(BM_PatternsAdversarialAgainstProse)->Unit(benchmark::kMillisecond);

} // namespace
