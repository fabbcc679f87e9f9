// Reading and writing a typical end-to-end encrypted "message.send" frame through the
// envelope records, against parsing and dumping the same bytes with the bare JSON library.
// The "ratio" counter of BM_EnvelopeVsBareRoundTrip is records time / bare time.

#include "app/core/models/envelope.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

// The index (i * 37 + 11) % 64 makes the text the same on each run. As 37 is odd, the index visits
// all 64 letters before it repeats: n = 3 takes 11, 48 and 21, which gives "LwV". No '=' padding
// is ever produced.
std::string base64Filler(size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s.push_back(alphabet[(i * 37 + 11) % 64]);
    return s;
}

// Three recipient devices (one opening a session), ~600 bytes of sealed text each.
const std::string& typicalFrame()
{
    // Built once, on the first call, and kept for the process. The benchmarks call this before
    // their loops, so building the frame is not timed and they all work on the same bytes.
    static const std::string text = [] {
        Envelope e;
        e.event = "message.send";
        e.traceId = "3f0c2a1e-4b7d-4c1a-9e2f-1a2b3c4d5e6f";
        e.emittedAt = 1714557600123;
        e.chatId = "cnv_01HXA3KZ8Q3N0VYJ6G2TQ5R7WM";
        e.chatType = "direct";
        e.to = ChatRef{"usr_01HXA3M2B7XK9T4D0F8QW3E5RZ", "direct"};
        e.sender = Sender{"usr_01HXA3KZ8Q3N0VYJ6G2TQ5R7WN", "user", "Ana"};
        e.payload = Json{{"client_msg_id", "5b1c7e2a-0d3f-4a8b-9c6e-2f1a3b4c5d6e"},
                         {"message_id", "msg-01HXA3KZ8Q3N0VYJ6G2TQ5R7WM"},
                         {"e2ee", true}};
        std::vector<CiphertextFragmentWire> fragments;
        for (int i = 0; i < 3; ++i) {
            CiphertextFragmentWire f;
            f.deviceId = QString("dev-%1-7c1e2a").arg(i);
            f.type = i == 0 ? "prekey" : "msg";
            // Only fragment 0 carries this block, in step with its "prekey" type above; fragments
            // 1 and 2 are plain "msg" ones.
            if (i == 0) f.x3dh = X3DHBlock{QString::fromStdString(base64Filler(44)), QString::fromStdString(base64Filler(44)), 12, 345};
            f.ratchet = RatchetHeaderWire{QString::fromStdString(base64Filler(44)), i, 17 + i};
            f.ciphertext = QString::fromStdString(base64Filler(600));
            fragments.push_back(std::move(f));
        }
        e.ciphertextFragments = std::move(fragments);
        return e.toText();
    }();
    return text;
}

void BM_EnvelopeRead(benchmark::State& state)
{
    const std::string& text = typicalFrame();
    for (auto _ : state) benchmark::DoNotOptimize(Envelope::fromText(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EnvelopeRead);

void BM_EnvelopeWrite(benchmark::State& state)
{
    // Read once outside the loop, so that only toText() is timed. BM_BareDump prepares its Json in
    // the same way.
    const Envelope e = Envelope::fromText(typicalFrame());
    for (auto _ : state) benchmark::DoNotOptimize(e.toText());
}
BENCHMARK(BM_EnvelopeWrite);

void BM_BareParse(benchmark::State& state)
{
    const std::string& text = typicalFrame();
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BareParse);

void BM_BareDump(benchmark::State& state)
{
    const Json j = Json::parse(typicalFrame());
    for (auto _ : state) benchmark::DoNotOptimize(j.dump());
}
BENCHMARK(BM_BareDump);

// Both round trips run in turn within each iteration, so a change in the machine's speed falls on
// both. The time the library reports is therefore their sum; the comparison is in "ratio", taken
// from the summed times: 30 ms of records against 20 ms bare gives 1.5.
void BM_EnvelopeVsBareRoundTrip(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const std::string& text = typicalFrame();
    Clock::duration records{}, bare{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(Envelope::fromText(text).toText());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(Json::parse(text).dump());
        auto t2 = Clock::now();
        records += t1 - t0;
        bare += t2 - t1;
    }
    // A bare sum of zero ticks leaves the counter out instead of dividing by zero.
    if (bare.count() > 0) state.counters["ratio"] = double(records.count()) / double(bare.count());
    state.counters["frame_bytes"] = double(text.size());
}
BENCHMARK(BM_EnvelopeVsBareRoundTrip);

} // namespace
