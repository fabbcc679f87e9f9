// The chat room of an agent's conversation with 20 pending permission requests, each card
// counting down every second, against the same room without cards: process CPU time per second
// of wall time while the room only waits. The room is the transcript of 200 messages over the
// cards column, shown in a window on the offscreen platform; the requests' agent is looked up
// over the fake service once, before measuring. Counters: cards_cpu_ms_per_s,
// bare_cpu_ms_per_s and ratio = cards / bare.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "app/features/agents_cloud/presentation/pending_permission_cards.h"
#include "app/features/agents_cloud/presentation/permission_request_card.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kCardsBenchRequests = 20;
constexpr int kCardsBenchMessages = 200;

QList<Message> cardsBenchMessages()
{
    QList<Message> out;
    for (int i = 0; i < kCardsBenchMessages; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        m.chatId = QStringLiteral("c-agent");
        m.senderId = i % 2 == 0 ? QStringLiteral("me") : QStringLiteral("u_rex");
        m.senderDisplayName = QStringLiteral("Rex");
        m.emittedAt = 1'765'000'000'000 + i * 60'000LL;
        m.fragments = {TextFragment{QStringLiteral("Message %1 of the conversation with the agent.").arg(i)}};
        out << m;
    }
    return out;
}

// A signed-in scope over the fake service that knows the agent "agt_rex" (user "u_rex"), and a
// shown window holding the room.
class CardsBenchRoom {
public:
    explicit CardsBenchRoom(bool withCards)
    {
        fake_.rest("GET", "/agents").reply(testsupport::FakeResponse::ok({{"agents", Json::array()}}));
        fake_.rest("GET", "/agents/agt_rex")
            .reply(testsupport::FakeResponse::ok({{"agent", {{"id", "agt_rex"}, {"user_id", "u_rex"}, {"nickname", "Rex"}}}}));
        auto secure = std::make_shared<MemorySecureStore>();
        benchsupport::wait(secure->write("access_token", "tok"));
        scope_ = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home_.filePath(QStringLiteral("prefs.ini")))),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake_)),
        });
        window_ = std::make_unique<QWidget>();
        window_->resize(760, 900);
        auto* column = new QVBoxLayout(window_.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* transcript = new TranscriptView(window_.get());
        TranscriptRows rows;
        rows.messages = cardsBenchMessages();
        rows.splitIndex = rows.messages.size();
        rows.ownUserId = QStringLiteral("me");
        rows.peerId = QStringLiteral("u_rex");
        transcript->setRows(rows);
        column->addWidget(transcript, 1);
        cards_ = new PendingPermissionCards(*scope_, QStringLiteral("c-agent"), QStringLiteral("u_rex"), window_.get());
        column->addWidget(cards_);
        window_->show();
        if (withCards) ask();
        // The first layout and paint are not part of the waiting room.
        benchsupport::spinUntil([] { return false; }, 300);
    }
    ~CardsBenchRoom()
    {
        window_.reset();
        scope_.reset();
        // Lookups still on their way finish against the fake before it goes.
        benchsupport::spinUntil([] { return false; }, 100);
    }

private:
    void ask()
    {
        PermissionRequestNotifier& requests = *scope_->read(permissionRequestProvider.notifier);
        const int64_t expires = Clock::current().nowMs() + 30 * 60'000;
        for (int i = 0; i < kCardsBenchRequests; ++i)
            requests.applyRequestFromWire(QStringLiteral("c-agent"),
                                          Json{{"request_id", "r" + std::to_string(i)}, {"agent_id", "agt_rex"},
                                               {"operation", i % 2 ? "moment.publish" : "friend.add"},
                                               {"target", {{"label", "Pat " + std::to_string(i)}, {"hint", "@pat"}}},
                                               {"expires_at", expires}});
        if (!benchsupport::spinUntil([&] { return cards_->cards().size() == kCardsBenchRequests; }, 10'000))
            throw std::runtime_error("the cards did not show");
    }

    QTemporaryDir home_;
    testsupport::FakeChatService fake_;
    std::unique_ptr<ProviderContainer> scope_;
    std::unique_ptr<QWidget> window_;
    PendingPermissionCards* cards_ = nullptr;
};

void BM_RoomWithTwentyPermissionCardsAgainstNone(benchmark::State& state)
{
    benchsupport::keptApp<QApplication>("permission_cards_bench");
    const int windowMs = benchsupport::workload(5'000);
    double withCards = 0;
    double without = 0;
    for (auto _ : state) {
        {
            // Fonts and styles are paid for once, before either figure.
            CardsBenchRoom warm(false);
        }
        {
            CardsBenchRoom bare(false);
            without = benchsupport::cpuMsPerSecondRunning(windowMs);
        }
        try {
            CardsBenchRoom room(true);
            withCards = benchsupport::cpuMsPerSecondRunning(windowMs);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.counters["cards_cpu_ms_per_s"] = withCards;
    state.counters["bare_cpu_ms_per_s"] = without;
    state.counters["ratio"] = without > 0 ? withCards / without : 0;
}
BENCHMARK(BM_RoomWithTwentyPermissionCardsAgainstNone)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
