// The transcript against what it is compared with: scrolling 10,000 mixed messages newest to
// oldest, one viewport per painted step, against a bare QListView painting the same rows' plain
// text and against the fair reference, a QListView laying each row's text out with QTextLayout at
// the bubble's width and drawing a media row's pictures, decoded before at the size shown, in the
// boxes the transcript gives them (each step's time, the total and the heap held), once with
// text rows only and once with image bubbles, grids, file cards and voice clips in the mix, both
// also at 100,000 rows; an agent's reply with a table and three code blocks rendered against md4c
// parsing alone, and streamed in 200 chunks (one document kept from chunk to chunk, as a streamed
// row lays it out) against one whole render, with the floors under that (the document's own
// relayout per chunk, and the open blocks alone laid out per chunk); the floor: repainting a
// viewport whose rows are laid out already; and a bubble's box painted by its corners and plain
// fills against the one antialiased rounded rectangle it stands for.
#include "app/core/theme/app_palette.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/presentation/media/media_block_layout.h"
#include "app/features/chat/presentation/transcript/bubble_markdown.h"
#include "app/features/chat/presentation/transcript/bubble_markdown_stack.h"
#include "app/features/chat/presentation/transcript/transcript_bubble_paint.h"
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_memory.h"
#include "benchmarks/support/step_times.h"

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>
#include <QTextLayout>
#include <QWindow>


#include <chrono>
#include <climits>
#include <cmath>
#include <map>

namespace {

using BenchClock = std::chrono::steady_clock;

double transcriptBenchMicros(BenchClock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(BenchClock::now() - t0).count();
}

long transcriptBenchRssKb()
{
    return static_cast<long>(benchsupport::procMb(QCoreApplication::applicationPid(), "status", "VmRSS:") * 1024);
}

long transcriptBenchHeapKb()
{
    return static_cast<long>(benchsupport::heapInUseMb() * 1024);
}

const QString& agentReply()
{
    static const QString text = QStringLiteral(
        "Here is what changed:\n\n| File | Lines | State |\n|---|---|---|\n| `src/app.ts` | 120 | done |\n"
        "| `tools/build.py` | 48 | next |\n| `README.md` | 12 | done |\n\n"
        "```ts\nexport function greet(name: string): string {\n  return `Hello, ${name}!`;\n}\n```\n\n"
        "```python\ndef build(target, jobs=3):\n    return run([\"cmake\", \"--build\", target, f\"-j{jobs}\"])\n```\n\n"
        "```cpp\nint main(int argc, char** argv) {\n    return run(argc, argv); // the entry\n}\n```\n\n"
        "Run `/review` next.");
    return text;
}

QList<Message> mixedMessages(int count)
{
    QList<Message> out;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i, 6, 10, QLatin1Char('0'));
        m.chatId = QStringLiteral("c1");
        m.senderId = i % 3 == 0 ? QStringLiteral("me") : QStringLiteral("p");
        m.senderDisplayName = QStringLiteral("Pat");
        m.emittedAt = 1'765'000'000'000 + i * 60'000LL;
        switch (i % 10) {
        case 0: m.fragments = {TextFragment{agentReply()}}; break;
        case 1: m.fragments = {MentionFragment{.userId = QStringLiteral("me"), .display = QStringLiteral("Ada")}, TextFragment{QStringLiteral(" look at this one")}}; break;
        case 2: m.metadata = Json{{"kind", "member_joined"}, {"member_name", "Ben"}}; break;
        case 3: m.metadata = Json{{"kind", "recall_notice"}, {"recalled_at", 1}}; break;
        case 4: m.fragments = {TextFragment{QStringLiteral("**bold** and `code` in line %1").arg(i)}}; break;
        default: m.fragments = {TextFragment{QStringLiteral("An ordinary message, number %1, of a few words.").arg(i)}}; break;
        }
        out << m;
    }
    return out;
}

// Media rows every tenth message from the fifth on: an image, a grid of four with a caption,
// a file card and a voice clip, in turn.
QList<Message> withMedia(QList<Message> messages)
{
    for (qsizetype i = 5; i < messages.size(); i += 10) {
        Message& m = messages[i];
        const QString base = QStringLiteral("/files/%1/").arg(m.id);
        switch ((i / 10) % 4) {
        case 0: m.fragments = {MediaFragment{.kind = QStringLiteral("image"), .url = base + "photo.jpg", .name = QStringLiteral("photo.jpg"), .width = 1600, .height = 1200}}; break;
        case 1:
            m.fragments.clear();
            for (int t = 0; t < 4; ++t)
                m.fragments.push_back(MediaFragment{.kind = QStringLiteral("image"), .url = base + QString::number(t) + ".jpg", .width = 800, .height = 600});
            m.fragments.push_back(TextFragment{QStringLiteral("The whole team on day two")});
            break;
        case 2: m.fragments = {MediaFragment{.kind = QStringLiteral("file"), .url = base + "agenda.pdf", .name = QStringLiteral("Quarterly agenda.pdf"), .mime = QStringLiteral("application/pdf"), .size = 120'000}}; break;
        default: m.fragments = {MediaFragment{.kind = QStringLiteral("audio"), .url = base + "voice.m4a", .mime = QStringLiteral("audio/mp4"), .duration = 5200}}; break;
        }
    }
    return messages;
}

// Pictures already decoded, as the image cache hands them over once seen: a bubble's picture
// with its short side at the size asked (the library's decode rule), a tile's cover thumbnail
// with its short side at the size asked, and the copy at the shown size the library makes of
// them on a worker once they are decoded; opaque, as a decoded photo is. One picture a size,
// made the first time it is asked for (the warm-up run asks for every one).
class BenchMediaSource : public TranscriptMediaSource {
public:
    MediaImageState image(const MediaFragment& f, int decodePx) override { return {.image = picture(f, decodePx)}; }
    MediaImageState shownImage(const MediaFragment&, QSize shownPx, bool) override { return {.image = sized(shownPx)}; }
    std::optional<QSize> probedSize(const MediaFragment&) const override { return std::nullopt; }
    VoiceClipState voice(const QString&) const override { return {}; }
    FileFooterState fileFooter(const Message&, const MediaFragment&, int) override { return {.cloudOnly = true}; }
    std::optional<double> uploadFraction(const QString&) const override { return std::nullopt; }
    double devicePixelRatio() const override { return 1.0; }

private:
    QImage picture(const MediaFragment& f, int decodePx)
    {
        QSize size(static_cast<int>(f.width.value_or(1600)), static_cast<int>(f.height.value_or(1200)));
        if (decodePx >= 1 && std::max(size.width(), size.height()) > decodePx) {
            const double scale = static_cast<double>(decodePx) / std::min(size.width(), size.height());
            if (scale < 1) size = size * scale;
        }
        return sized(size);
    }
    QImage sized(QSize size)
    {
        const auto key = std::pair(size.width(), size.height());
        auto it = pictures_.find(key);
        if (it == pictures_.end()) {
            QImage made(size, QImage::Format_RGB32);
            made.fill(QColor(0x2E, 0x6F, 0x95));
            it = pictures_.emplace(key, std::move(made)).first;
        }
        return it->second;
    }
    std::map<std::pair<int, int>, QImage> pictures_;
};

int benchMessageCount() { return qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 300 : 10'000; }

// The bare list the transcript is compared with: the rows' plain text, wrapped, as tall as needed,
// scrolled by pixels (by items, its bar's steps would skip hundreds of rows a viewport).
void transcriptBareList(QListView& list, QStringListModel& model)
{
    list.setUniformItemSizes(false);
    list.setWordWrap(true);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.resize(700, 800);
    list.setModel(&model);
    list.show();
}

// What the fair reference draws of a media row: its pictures, decoded before at the size shown
// (as a cache holds them), in the boxes the transcript gives them, and its text (a caption, a
// file's name, a clip's length) laid out below them; the row as tall as the transcript's media.
struct FairMedia {
    std::vector<std::pair<QRect, QImage>> pictures; // boxes from the media's top left
    int height = 0;                                 // the media block's height
    bool isMedia() const { return height > 0; }
};

// The fair reference: the least any client must do to show these rows, each row's text laid
// out with QTextLayout wrapped at the bubble's text width, once for its height and again when
// painted (nothing is kept); a media row's pictures drawn unscaled.
class WrappedTextDelegate : public QAbstractItemDelegate {
public:
    WrappedTextDelegate(int textWidth, std::vector<FairMedia> media) : textWidth_(textWidth), media_(std::move(media)) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QPointF origin(option.rect.left() + kPad, option.rect.top() + kPad);
        const FairMedia* media = mediaOf(index);
        if (media)
            for (const auto& [box, picture] : media->pictures) painter->drawImage(origin + QPointF(box.topLeft()), picture);
        const QString text = index.data().toString();
        if (text.isEmpty()) return;
        QTextLayout layout(text, option.font);
        layOut(layout);
        layout.draw(painter, origin + QPointF(0, media ? media->height + kPad : 0));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const FairMedia* media = mediaOf(index);
        const int mediaHeight = media ? media->height + kPad : 0;
        const QString text = index.data().toString();
        if (text.isEmpty()) return QSize(textWidth_ + 2 * kPad, std::max(mediaHeight - kPad, 0) + 2 * kPad);
        QTextLayout layout(text, option.font);
        return QSize(textWidth_ + 2 * kPad, mediaHeight + layOut(layout) + 2 * kPad);
    }

private:
    static constexpr int kPad = 10;
    const FairMedia* mediaOf(const QModelIndex& index) const
    {
        const auto row = static_cast<size_t>(index.row());
        return row < media_.size() && media_[row].isMedia() ? &media_[row] : nullptr;
    }
    int layOut(QTextLayout& layout) const
    {
        double y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(textWidth_);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        return static_cast<int>(std::ceil(y));
    }
    int textWidth_;
    std::vector<FairMedia> media_;
};

// Until the window is on the (offscreen) screen: before that a repaint paints nothing.
void transcriptBenchExposed(QWidget& widget)
{
    const auto t0 = BenchClock::now();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && transcriptBenchMicros(t0) < 5e6)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Every message as history, read by "me", newest at the bottom.
TranscriptRows transcriptBenchRows(const QList<Message>& messages)
{
    TranscriptRows rows;
    rows.messages = messages;
    rows.splitIndex = messages.size();
    rows.ownUserId = QStringLiteral("me");
    return rows;
}

// The width a long message's text wraps at in the transcript's 700 px view.
int transcriptBubbleTextWidth()
{
    TranscriptView view;
    view.resize(700, 800);
    view.show();
    QList<Message> one = mixedMessages(6).mid(5, 1);
    one[0].fragments = {TextFragment{QString(QStringLiteral("wrapping words ")).repeated(40)}};
    view.setRows(transcriptBenchRows(one));
    const TranscriptRowLayout* layout = view.realisedLayout(one[0].id);
    return layout ? layout->bubbleRect().width() - 28 : 400; // the bubble's padding, 14 px a side
}

// The media kinds of a message, as a key: rows of one key have one shape.
QString transcriptBenchMediaKey(const Message& m)
{
    QString key;
    for (const Fragment& f : m.fragments)
        if (const auto* media = f.as<MediaFragment>()) key += media->kind + QLatin1Char(',');
    return key;
}

// What the fair reference draws of each row: for a media row, the boxes the transcript gives
// its pictures (each with a picture decoded at that size) and the text it shows beside them (a
// file's name, a clip's length, else the caption); the texts of the rest. Read from the
// transcript's own layout of one row of each kind (this also asks the media source for every
// picture, so its decodes are made before anything is timed).
std::pair<QStringList, std::vector<FairMedia>> fairRows(const QList<Message>& messages, TranscriptMediaSource* media)
{
    QHash<QString, std::pair<FairMedia, QString>> shapes;
    TranscriptView view;
    view.resize(700, 800);
    if (media) view.setMediaSource(media);
    view.show();
    transcriptBenchExposed(view);
    QStringList texts;
    std::vector<FairMedia> rows;
    for (const Message& m : messages) {
        QString text = textOf(m).replace(QLatin1Char('\n'), QChar::LineSeparator); // a QTextLayout breaks only at these
        const QString key = transcriptBenchMediaKey(m);
        if (key.isEmpty()) {
            texts << text;
            rows.emplace_back();
            continue;
        }
        auto it = shapes.find(key);
        if (it == shapes.end()) {
            view.setRows(transcriptBenchRows({m}));
            view.viewport()->repaint();
            const TranscriptRowLayout* layout = view.realisedLayout(m.id);
            const MediaBlockLayout* block = layout ? layout->mediaBlock() : nullptr;
            std::pair<FairMedia, QString> shape;
            if (block && !block->elements().empty()) {
                QPoint origin(INT_MAX, INT_MAX);
                for (const MediaBlockLayout::Element& e : block->elements())
                    origin = QPoint(std::min(origin.x(), e.box.left()), std::min(origin.y(), e.box.top()));
                for (const MediaBlockLayout::Element& e : block->elements()) {
                    const QRect box = e.box.translated(-origin);
                    shape.first.height = std::max(shape.first.height, box.bottom() + 1);
                    if (e.kind == MediaBlockLayout::ElementKind::image || e.kind == MediaBlockLayout::ElementKind::tile) {
                        QImage picture(box.size(), QImage::Format_RGB32);
                        picture.fill(QColor(0x2E, 0x6F, 0x95));
                        shape.first.pictures.emplace_back(box, std::move(picture));
                    } else if (e.kind == MediaBlockLayout::ElementKind::audio) {
                        shape.second = e.sizeText;
                    } else {
                        shape.second = e.name;
                    }
                }
            }
            it = shapes.insert(key, std::move(shape));
        }
        texts << (it.value().second.isEmpty() ? text : it.value().second);
        rows.push_back(it.value().first);
    }
    return {texts, rows};
}

// Between two wheel steps the event loop idles: up to this many of the view's idle turns run
// there (at most 12 ms of work at its budget of 4 ms a turn).
constexpr int kIdleTurnsPerGap = 3;

struct ScrollRun {
    benchsupport::StepTimes steps;
    double idleUs = 0; // the idle turns' work between the steps
    long rssKb = 0;
    long heapKb = 0; // the heap it holds at its last step
    int layouts = 0; // the row layouts the transcript made (a row laid out twice counts twice)
};

// One viewport per step, newest to oldest: each step is a frame painted on the widget (so no
// update is left for the event loop) and the scroll after it; the first step also takes the rows
// in. With idle gaps, the view's idle turns run between the steps: their time counts in the
// total, not in the steps.
ScrollRun scrollTranscript(const QList<Message>& messages, TranscriptMediaSource* media, bool idleGaps)
{
    ScrollRun run;
    const long before = transcriptBenchRssKb();
    const long heapBefore = transcriptBenchHeapKb();
    TranscriptView view;
    view.resize(700, 800);
    if (media) view.setMediaSource(media);
    view.show();
    transcriptBenchExposed(view);
    TranscriptRows rows = transcriptBenchRows(messages);
    auto t0 = BenchClock::now();
    view.setRows(std::move(rows));
    while (true) {
        view.viewport()->repaint();
        const int at = view.verticalScrollBar()->value();
        view.scrollByPixels(-view.viewport()->height());
        run.steps.add(transcriptBenchMicros(t0));
        if (view.verticalScrollBar()->value() == at) break;
        if (idleGaps) {
            const auto idle = BenchClock::now();
            for (int turn = 0; turn < kIdleTurnsPerGap && view.layingOutAhead(); ++turn) QCoreApplication::processEvents();
            run.idleUs += transcriptBenchMicros(idle);
        }
        t0 = BenchClock::now();
    }
    run.rssKb = transcriptBenchRssKb() - before;
    run.heapKb = transcriptBenchHeapKb() - heapBefore;
    run.layouts = view.measuredRowCount();
    return run;
}

// The same steps over a list view: the first takes the model in and lays the list out.
ScrollRun scrollList(const QStringList& texts, QAbstractItemDelegate* delegate)
{
    ScrollRun run;
    const long before = transcriptBenchRssKb();
    const long heapBefore = transcriptBenchHeapKb();
    QStringListModel model;
    QListView list;
    if (delegate) list.setItemDelegate(delegate);
    list.resize(700, 800);
    list.show();
    transcriptBenchExposed(list);
    auto t0 = BenchClock::now();
    model.setStringList(texts);
    transcriptBareList(list, model);
    list.scrollToBottom();
    QScrollBar* bar = list.verticalScrollBar();
    while (true) {
        list.viewport()->repaint();
        const int at = bar->value();
        bar->setValue(at - list.viewport()->height());
        run.steps.add(transcriptBenchMicros(t0));
        if (bar->value() == at) break;
        t0 = BenchClock::now();
    }
    run.rssKb = transcriptBenchRssKb() - before;
    run.heapKb = transcriptBenchHeapKb() - heapBefore;
    return run;
}

// Counters: for the transcript (scrolled without a pause), the transcript with idle gaps between
// its steps (transcript_idle: its total with the idle work, which transcript_idle_work_ms gives
// alone), the bare list (list_view) and the fair reference (fair_list, its rows wrapped at
// fair_text_width_px): <who>_ms in all, <who>_p50_us, _p99_us and _max_us a step, <who>_steps,
// <who>_rss_kb and <who>_heap_kb (the heap it holds at its last step); the ratios against the
// fair reference (fair_*_ratio) and the bare list (list_*).
void runScrollAgainstListView(benchmark::State& state, const QList<Message>& messages, TranscriptMediaSource* media)
{
    benchsupport::BenchApp<QApplication> app("transcript_bench");
    QStringList plain;
    for (const Message& m : messages) plain << textOf(m);
    const int textWidth = transcriptBubbleTextWidth();
    auto [wrapped, fairMedia] = fairRows(messages, media);
    WrappedTextDelegate fairDelegate(textWidth, std::move(fairMedia));
    ScrollRun transcript, idle, list, fair;
    for (auto _ : state) {
        transcript = scrollTranscript(messages, media, false);
        idle = scrollTranscript(messages, media, true);
        list = scrollList(plain, nullptr);
        fair = scrollList(wrapped, &fairDelegate);
    }
    transcript.steps.report(state, "transcript");
    idle.steps.report(state, "transcript_idle");
    state.counters["transcript_idle_ms"] = (idle.steps.totalUs() + idle.idleUs) / 1000;
    state.counters["transcript_idle_work_ms"] = idle.idleUs / 1000;
    list.steps.report(state, "list_view");
    fair.steps.report(state, "fair_list");
    state.counters["transcript_rss_kb"] = static_cast<double>(transcript.rssKb);
    state.counters["list_view_rss_kb"] = static_cast<double>(list.rssKb);
    state.counters["fair_list_rss_kb"] = static_cast<double>(fair.rssKb);
    state.counters["transcript_heap_kb"] = static_cast<double>(transcript.heapKb);
    state.counters["list_view_heap_kb"] = static_cast<double>(list.heapKb);
    state.counters["fair_list_heap_kb"] = static_cast<double>(fair.heapKb);
    state.counters["fair_text_width_px"] = textWidth;
    state.counters["transcript_layouts"] = transcript.layouts;
    state.counters["transcript_idle_layouts"] = idle.layouts;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["time_ratio"] = ratio(transcript.steps.totalUs(), list.steps.totalUs());
    state.counters["fair_time_ratio"] = ratio(transcript.steps.totalUs(), fair.steps.totalUs());
    state.counters["fair_idle_time_ratio"] = ratio(idle.steps.totalUs() + idle.idleUs, fair.steps.totalUs());
    state.counters["fair_p99_ratio"] = ratio(transcript.steps.percentileUs(0.99), fair.steps.percentileUs(0.99));
    state.counters["fair_idle_p99_ratio"] = ratio(idle.steps.percentileUs(0.99), fair.steps.percentileUs(0.99));
    state.counters["list_p99_ratio"] = ratio(transcript.steps.percentileUs(0.99), list.steps.percentileUs(0.99));
    state.counters["list_idle_p99_ratio"] = ratio(idle.steps.percentileUs(0.99), list.steps.percentileUs(0.99));
    state.counters["fair_rss_ratio"] = ratio(static_cast<double>(transcript.rssKb), static_cast<double>(fair.rssKb));
    state.counters["fair_heap_ratio"] = ratio(static_cast<double>(transcript.heapKb), static_cast<double>(fair.heapKb));
}

void BM_TranscriptScrollAgainstListView(benchmark::State& state) { runScrollAgainstListView(state, mixedMessages(benchMessageCount()), nullptr); }
BENCHMARK(BM_TranscriptScrollAgainstListView)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TranscriptScrollWithMediaAgainstListView(benchmark::State& state)
{
    BenchMediaSource media;
    runScrollAgainstListView(state, withMedia(mixedMessages(benchMessageCount())), &media);
}
BENCHMARK(BM_TranscriptScrollWithMediaAgainstListView)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same scrolls over 100,000 rows, for the figures beside the 10,000-row ones (memory must
// stay bounded: rows far from the viewport keep only their height).
int benchHundredThousand() { return qEnvironmentVariableIsSet("HALVORN_BENCH_SMOKE") ? 600 : 100'000; }

void BM_TranscriptScrollHundredThousandRowsAgainstListView(benchmark::State& state)
{
    runScrollAgainstListView(state, mixedMessages(benchHundredThousand()), nullptr);
}
BENCHMARK(BM_TranscriptScrollHundredThousandRowsAgainstListView)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TranscriptScrollHundredThousandRowsWithMediaAgainstListView(benchmark::State& state)
{
    BenchMediaSource media;
    runScrollAgainstListView(state, withMedia(mixedMessages(benchHundredThousand())), &media);
}
BENCHMARK(BM_TranscriptScrollHundredThousandRowsWithMediaAgainstListView)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor under the scroll: the newest viewport painted again and again from layouts already
// made (no row is measured or laid out), against the bare list repainting its last viewport.
void BM_TranscriptRepaintCachedLayoutsAgainstListView(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("transcript_bench");
    const QList<Message> messages = mixedMessages(benchMessageCount());
    QStringList plain;
    for (const Message& m : messages) plain << textOf(m);
    constexpr int kFrames = 200;
    QImage canvas(700, 800, QImage::Format_ARGB32_Premultiplied);
    TranscriptView view;
    view.resize(700, 800);
    view.show();
    view.setRows(transcriptBenchRows(messages));
    QStringListModel model(plain);
    QListView list;
    transcriptBareList(list, model);
    list.scrollToBottom();
    const auto paintFrames = [&](QWidget* viewport) {
        const auto t0 = BenchClock::now();
        for (int f = 0; f < kFrames; ++f) {
            QPainter p(&canvas);
            viewport->render(&p);
        }
        return transcriptBenchMicros(t0);
    };
    paintFrames(view.viewport());
    paintFrames(list.viewport());
    const int measured = view.measuredRowCount();
    double transcriptUs = 0;
    double listUs = 0;
    for (auto _ : state) {
        transcriptUs += paintFrames(view.viewport());
        listUs += paintFrames(list.viewport());
    }
    if (view.measuredRowCount() != measured) state.SkipWithError("a repaint laid a row out again");
    state.counters["transcript_frame_us"] = transcriptUs / kFrames / state.iterations();
    state.counters["list_view_frame_us"] = listUs / kFrames / state.iterations();
    state.counters["time_ratio"] = listUs > 0 ? transcriptUs / listUs : 0;
}
BENCHMARK(BM_TranscriptRepaintCachedLayoutsAgainstListView)->Unit(benchmark::kMillisecond)->Iterations(3);

// A bubble's box (fill and 1 px outline, radius 16) as the transcript paints it against one
// antialiased drawRoundedRect of the same pixels, for a one-line bubble, a few lines' and an agent
// reply's: <size>_us a box each way and <size>_ratio.
void BM_BubbleBoxAgainstRoundedRect(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("transcript_bench");
    const AppPalette& palette = AppPalette::light();
    QImage canvas(700, 800, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(palette.chatCanvas());
    const QColor fill = palette.bubbleOutgoing();
    const QColor border = palette.bubbleOutgoingBorder();
    const std::vector<std::pair<const char*, QSize>> sizes = {{"line", QSize(300, 40)}, {"lines", QSize(420, 90)}, {"reply", QSize(640, 420)}};
    constexpr int kBoxes = 1000;
    std::vector<double> oursUs(sizes.size()), roundedUs(sizes.size());
    for (auto _ : state) {
        for (size_t k = 0; k < sizes.size(); ++k) {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            // A few places, as rows stand at different offsets.
            const auto box = [&](int i) { return QRect(QPoint(20 + i % 7, 10 + i % 13), sizes[k].second); };
            auto t0 = BenchClock::now();
            for (int i = 0; i < kBoxes; ++i) paintTranscriptBubble(p, box(i), 16, fill, border);
            oursUs[k] += transcriptBenchMicros(t0);
            t0 = BenchClock::now();
            for (int i = 0; i < kBoxes; ++i) {
                p.setPen(QPen(border, 1));
                p.setBrush(fill);
                p.drawRoundedRect(QRectF(box(i)).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
            }
            roundedUs[k] += transcriptBenchMicros(t0);
        }
    }
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string name = sizes[k].first;
        const double per = static_cast<double>(kBoxes) * static_cast<double>(state.iterations());
        state.counters[name + "_us"] = oursUs[k] / per;
        state.counters[name + "_rounded_us"] = roundedUs[k] / per;
        state.counters[name + "_ratio"] = roundedUs[k] > 0 ? oursUs[k] / roundedUs[k] : 0;
    }
}
BENCHMARK(BM_BubbleBoxAgainstRoundedRect)->Unit(benchmark::kMillisecond);

void BM_AgentReplyRenderAgainstMd4cParse(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("transcript_bench");
    Message m;
    m.senderId = QStringLiteral("agent");
    const QByteArray utf8 = agentReply().toUtf8();
    double renderUs = 0;
    double parseUs = 0;
    for (auto _ : state) {
        auto t0 = BenchClock::now();
        MD_PARSER parser{};
        parser.flags = MD_DIALECT_GITHUB;
        parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
        parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
        parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
        parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
        md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, nullptr);
        parseUs += transcriptBenchMicros(t0);
        t0 = BenchClock::now();
        QTextDocument doc;
        std::vector<BubbleMarkdownCode> codes;
        layOutBubbleMarkdown(doc, agentReply(), m, false, AppPalette::light(), false, codes);
        doc.setTextWidth(640);
        benchmark::DoNotOptimize(doc.size());
        renderUs += transcriptBenchMicros(t0);
    }
    state.counters["render_us"] = renderUs / state.iterations();
    state.counters["md4c_parse_us"] = parseUs / state.iterations();
    state.counters["ratio"] = parseUs > 0 ? renderUs / parseUs : 0;
}
BENCHMARK(BM_AgentReplyRenderAgainstMd4cParse);

// The stream's documents measured and stacked at the bubble's text width, as the row does.
BubbleMarkdownStack transcriptBenchStack(BubbleMarkdownStream& stream)
{
    std::vector<BubbleMarkdownPiece*> pieces;
    for (BubbleMarkdownPiece& piece : stream.settled) pieces.push_back(&piece);
    pieces.push_back(&stream.open);
    return stackBubbleMarkdown(pieces, 640, 11);
}

// One whole render: the reply built into a document, measured and laid out at 640 px.
double transcriptBenchWholeRender(const Message& m, const QString& text)
{
    BubbleMarkdownPiece whole{std::make_shared<QTextDocument>()};
    layOutBubbleMarkdown(*whole.doc, text, m, false, AppPalette::light(), false, whole.codes);
    const BubbleMarkdownStack stack = stackBubbleMarkdown({&whole}, 640, 11);
    return stack.height;
}

TranscriptRowInput transcriptBenchReplyRow(const QString& text, StreamingStatus status, std::shared_ptr<BubbleMarkdownStream> stream)
{
    TranscriptRowInput input;
    input.message.id = QStringLiteral("r1");
    input.message.senderId = QStringLiteral("agent");
    input.message.senderDisplayName = QStringLiteral("Agent");
    input.message.emittedAt = 1'765'000'000'000;
    input.message.fragments = {TextFragment{text}};
    input.message.streaming.status = status;
    input.facts.rowKey = QStringLiteral("r1");
    input.markdownStream = std::move(stream);
    return input;
}

// One block of the open text as a bare QTextLayout shapes it: its text in its inline formats at
// the width the document gave it (the bubble's, a column's, a code box's).
struct TranscriptBenchBareLine {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QFont font;
    QTextOption option;
    qreal width = 0;
};

std::vector<TranscriptBenchBareLine> transcriptBenchBareLines(const Message& m, const QString& text)
{
    BubbleMarkdownPiece piece{std::make_shared<QTextDocument>()};
    layOutBubbleMarkdown(*piece.doc, text, m, false, AppPalette::light(), false, piece.codes);
    stackBubbleMarkdown({&piece}, 640, 11);
    std::vector<TranscriptBenchBareLine> out;
    for (QTextBlock b = piece.doc->begin(); b.isValid(); b = b.next()) {
        if (b.length() <= 1 || !b.layout() || b.layout()->lineCount() == 0) continue; // collapsed, nothing shaped
        TranscriptBenchBareLine line{b.text(), {}, piece.doc->defaultFont(), piece.doc->defaultTextOption(), b.layout()->lineAt(0).width()};
        for (auto it = b.begin(); !it.atEnd(); ++it)
            line.formats.append({it.fragment().position() - b.position(), it.fragment().length(), it.fragment().charFormat()});
        out.push_back(std::move(line));
    }
    return out;
}

// The lines shaped and broken at their widths, as any engine must do for the text it shows.
double transcriptBenchShapeBare(const std::vector<TranscriptBenchBareLine>& lines)
{
    const auto t0 = BenchClock::now();
    for (const TranscriptBenchBareLine& line : lines) {
        QTextLayout layout(line.text, line.font);
        layout.setFormats(line.formats);
        layout.setTextOption(line.option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) l.setLineWidth(line.width);
        layout.endLayout();
        benchmark::DoNotOptimize(layout.boundingRect());
    }
    return transcriptBenchMicros(t0);
}

void BM_StreamedReplyIn200ChunksAgainstOneRender(benchmark::State& state)
{
    benchsupport::BenchApp<QApplication> app("transcript_bench");
    Message m;
    m.senderId = QStringLiteral("agent");
    const QString& full = agentReply();
    const auto chunkOf = [&](int chunk) { return full.left(full.size() * chunk / 200); };
    double streamedUs = 0;
    double wholeUs = 0;
    double relaidUs = 0;
    double rowStreamedUs = 0;
    double rowWholeUs = 0;
    for (auto _ : state) {
        // As a streamed row lays itself out: the settled blocks kept in their documents, the open
        // ones built and measured again per chunk, all stacked at the bubble's width.
        auto t0 = BenchClock::now();
        BubbleMarkdownStream stream;
        for (int chunk = 1; chunk <= 200; ++chunk) {
            layOutBubbleMarkdownStreamed(stream, chunkOf(chunk), m, false, AppPalette::light(), false);
            benchmark::DoNotOptimize(transcriptBenchStack(stream).height);
        }
        streamedUs += transcriptBenchMicros(t0);
        // What each chunk cost when the reply was laid out whole every time.
        t0 = BenchClock::now();
        for (int chunk = 1; chunk <= 200; ++chunk) benchmark::DoNotOptimize(transcriptBenchWholeRender(m, chunkOf(chunk)));
        relaidUs += transcriptBenchMicros(t0);
        t0 = BenchClock::now();
        benchmark::DoNotOptimize(transcriptBenchWholeRender(m, full));
        wholeUs += transcriptBenchMicros(t0);
        // The same through the transcript's row layout (bubble, footer, code boxes, wide tables),
        // against one row of the whole reply.
        t0 = BenchClock::now();
        auto rowStream = std::make_shared<BubbleMarkdownStream>();
        for (int chunk = 1; chunk <= 200; ++chunk) {
            const TranscriptRowLayout row(transcriptBenchReplyRow(chunkOf(chunk), chunk == 200 ? StreamingStatus::done : StreamingStatus::streaming, rowStream), 900,
                                          AppPalette::light(), false);
            benchmark::DoNotOptimize(row.height());
        }
        rowStreamedUs += transcriptBenchMicros(t0);
        t0 = BenchClock::now();
        {
            const TranscriptRowLayout row(transcriptBenchReplyRow(full, StreamingStatus::static_, nullptr), 900, AppPalette::light(), false);
            benchmark::DoNotOptimize(row.height());
        }
        rowWholeUs += transcriptBenchMicros(t0);
    }
    state.counters["streamed_ms"] = streamedUs / 1000 / state.iterations();
    state.counters["whole_ms"] = wholeUs / 1000 / state.iterations();
    state.counters["ratio"] = wholeUs > 0 ? streamedUs / wholeUs : 0;
    state.counters["row_streamed_ms"] = rowStreamedUs / 1000 / state.iterations();
    state.counters["row_whole_ms"] = rowWholeUs / 1000 / state.iterations();
    state.counters["row_ratio"] = rowWholeUs > 0 ? rowStreamedUs / rowWholeUs : 0;
    // The floor under the ratio: the document's own relayout when one character is added at its
    // end, 200 times, over the whole reply laid out (what any chunk costs, however little it lays out).
    double boundUs = 0;
    {
        QTextDocument laid;
        std::vector<BubbleMarkdownCode> codes;
        layOutBubbleMarkdown(laid, full, m, false, AppPalette::light(), false, codes);
        laid.setTextWidth(640);
        benchmark::DoNotOptimize(laid.size());
        QTextCursor end(&laid);
        end.movePosition(QTextCursor::End);
        const auto t0 = BenchClock::now();
        for (int i = 0; i < 200; ++i) {
            end.insertText(QStringLiteral("x"));
            benchmark::DoNotOptimize(laid.size());
        }
        boundUs = transcriptBenchMicros(t0);
    }
    state.counters["bound_ratio"] = wholeUs > 0 ? boundUs / (wholeUs / state.iterations()) : 0;
    // The same 200 insertions into a document of the reply's last line alone.
    {
        QTextDocument small;
        std::vector<BubbleMarkdownCode> codes;
        layOutBubbleMarkdown(small, QStringLiteral("Run `/review` next."), m, false, AppPalette::light(), false, codes);
        small.setTextWidth(640);
        benchmark::DoNotOptimize(small.size());
        QTextCursor end(&small);
        end.movePosition(QTextCursor::End);
        const auto t0 = BenchClock::now();
        for (int i = 0; i < 200; ++i) {
            end.insertText(QStringLiteral("x"));
            benchmark::DoNotOptimize(small.size());
        }
        state.counters["bound_one_line_ratio"] = wholeUs > 0 ? transcriptBenchMicros(t0) / (wholeUs / state.iterations()) : 0;
    }
    state.counters["relaid_whole_ratio"] = wholeUs > 0 ? relaidUs / wholeUs : 0;
    // The least any chunk can cost when settled blocks stay: the open blocks (the text after the
    // chunk's last blank line; this reply has no lists) built, measured and laid out on their own.
    double openUs = 0;
    double openTableUs = 0; // ... of it, the chunks that end inside the table
    for (int chunk = 1; chunk <= 200; ++chunk) {
        const QString text = chunkOf(chunk);
        const qsizetype blank = text.lastIndexOf(QStringLiteral("\n\n"));
        const QString open = blank < 0 ? text : text.mid(blank + 2);
        const auto t0 = BenchClock::now();
        benchmark::DoNotOptimize(transcriptBenchWholeRender(m, open));
        const double us = transcriptBenchMicros(t0);
        openUs += us;
        if (open.startsWith(QLatin1Char('|'))) openTableUs += us;
    }
    // Where the streamed time goes: the same chunks parsed and built into documents without a
    // width, which lays nothing out.
    {
        BubbleMarkdownStream stream;
        const auto t0 = BenchClock::now();
        for (int chunk = 1; chunk <= 200; ++chunk)
            layOutBubbleMarkdownStreamed(stream, chunkOf(chunk), m, false, AppPalette::light(), false);
        state.counters["built_unlaid_ratio"] = wholeUs > 0 ? transcriptBenchMicros(t0) / (wholeUs / state.iterations()) : 0;
    }
    // The floor: per chunk, the open blocks' lines shaped with bare QTextLayouts at the widths the
    // whole layout gives them (no document, no table passes), against the whole render.
    {
        std::vector<std::vector<TranscriptBenchBareLine>> perChunk;
        std::vector<char> inTable;
        for (int chunk = 1; chunk <= 200; ++chunk) {
            const QString text = chunkOf(chunk);
            const qsizetype blank = text.lastIndexOf(QStringLiteral("\n\n"));
            const QString open = blank < 0 ? text : text.mid(blank + 2);
            perChunk.push_back(transcriptBenchBareLines(m, open));
            inTable.push_back(open.startsWith(QLatin1Char('|')));
        }
        double floorUs = 0;
        double floorTableUs = 0;
        for (size_t i = 0; i < perChunk.size(); ++i) transcriptBenchShapeBare(perChunk[i]); // warm the shaping caches
        for (size_t i = 0; i < perChunk.size(); ++i) {
            const double us = transcriptBenchShapeBare(perChunk[i]);
            floorUs += us;
            if (inTable[i]) floorTableUs += us;
        }
        state.counters["floor_ms"] = floorUs / 1000;
        state.counters["floor_ratio"] = wholeUs > 0 ? floorUs / (wholeUs / state.iterations()) : 0;
        state.counters["floor_table_ratio"] = wholeUs > 0 ? floorTableUs / (wholeUs / state.iterations()) : 0;
        state.counters["ratio_over_floor"] = floorUs > 0 ? (streamedUs / state.iterations()) / floorUs : 0;
    }
    // What QTextDocument itself costs inside the table, however the table is built: per chunk
    // that ends in it, the table already built and laid out at its columns gets one character
    // in its last cell and is laid out again (Qt lays every cell out twice, unwrapped and at its
    // column, whenever one changes).
    {
        double relayoutUs = 0;
        for (int chunk = 1; chunk <= 200; ++chunk) {
            const QString text = chunkOf(chunk);
            const qsizetype blank = text.lastIndexOf(QStringLiteral("\n\n"));
            const QString open = blank < 0 ? text : text.mid(blank + 2);
            if (!open.startsWith(QLatin1Char('|'))) continue;
            BubbleMarkdownPiece piece{std::make_shared<QTextDocument>()};
            layOutBubbleMarkdown(*piece.doc, open, m, false, AppPalette::light(), false, piece.codes);
            stackBubbleMarkdown({&piece}, 640, 11);
            QTextCursor end(piece.doc.get());
            end.movePosition(QTextCursor::End);
            end.movePosition(QTextCursor::PreviousBlock);
            end.movePosition(QTextCursor::EndOfBlock);
            const auto t0 = BenchClock::now();
            end.insertText(QStringLiteral("x"));
            piece.measuredFor = -1;
            benchmark::DoNotOptimize(stackBubbleMarkdown({&piece}, 640, 11).height);
            relayoutUs += transcriptBenchMicros(t0);
        }
        state.counters["table_relayout_ratio"] = wholeUs > 0 ? relayoutUs / (wholeUs / state.iterations()) : 0;
    }
    state.counters["open_blocks_ratio"] = wholeUs > 0 ? openUs / (wholeUs / state.iterations()) : 0;
    // A table is laid out whole whenever a cell of it changes: the chunks inside the table alone
    // cost this much, however little else a chunk lays out.
    state.counters["open_table_ratio"] = wholeUs > 0 ? openTableUs / (wholeUs / state.iterations()) : 0;
}
BENCHMARK(BM_StreamedReplyIn200ChunksAgainstOneRender)->Unit(benchmark::kMillisecond);

} // namespace
