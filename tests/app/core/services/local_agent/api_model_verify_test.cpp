// Verification and probing of a model service against the loopback stand-in: the key, tool
// declarations, the stripe-image vision probe, the model list and what the probe stores.

#include "app/core/services/local_agent/api_model_host.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/fake_model_service_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace fakemodel;
using testsupport::runTask;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

// Checks how a model service is verified and how the probe uses the outcome. verify() takes the
// key, address and model as arguments; it fetches the model list and sends small chat requests to
// learn whether tools and, if asked, images are accepted. probe() works from the settings stored
// under the host's own id and writes what it learned back to them. The tests script the chat
// answers and the model list separately, then compare the result, the number of requests and the
// stored settings.
class ApiVerifyTest : public ::testing::Test {
protected:
    VirtualClock clock{1'700'000'000'000};
    ScopedClock useClock{clock};
    TempDir support;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    ApiServiceStore store{support.path(), secure};
    ModelService service;
    std::shared_ptr<const ApiModelHost> host = ApiModelHost::ollama(store);

    ApiVerifyResult verify(bool probeVision = true)
    {
        return runTask(host->verify("sk-v", service.baseUrl() + "/", "m1", probeVision));
    }
    // Builds an answer that refuses a request declaring tools and hands the others to the given
    // one. This plays an endpoint without tool support, where the same question succeeds once the
    // tools are left out.
    static Answer tools400ThenOk(Answer then)
    {
        return [then](const Seen& s) -> Task<HttpResponse> {
            if (s.body.contains("tools"))
                co_return HttpResponse::json(400, R"({"error":{"message":"tools are not supported","type":"invalid_request_error"}})");
            co_return co_await then(s);
        };
    }
};

TEST_F(ApiVerifyTest, ARejectedKeyIsAskedOnceMoreWithoutToolsThenJudged)
{
    service.script({apiError(401, "Invalid key")});
    const ApiVerifyResult r = verify();
    EXPECT_EQ(r, (ApiVerifyResult{false, QString("Invalid key"), true, {}, std::nullopt, std::nullopt}));
    // The rejection ends the chat requests after two: although verify() asks for the vision probe
    // by default, no image is sent.
    ASSERT_EQ(service.chats().size(), 2);
    EXPECT_TRUE(service.chats()[0].body.contains("tools"));
    EXPECT_FALSE(service.chats()[1].body.contains("tools"));
    EXPECT_EQ(service.seen.size(), 3); // and the model list
    EXPECT_EQ(service.chats()[0].headers.value("authorization"), "Bearer sk-v");
}

TEST_F(ApiVerifyTest, ToolsRefusedWithA400AreRecordedAsNotAccepted)
{
    service.script({tools400ThenOk(reply(200, completion("ok")))});
    // The refused request does not make the service fail: the repeat without tools succeeds, so ok
    // is true and only toolsAccepted is false. Vision was not asked for and stays unset, which is
    // different from false.
    const ApiVerifyResult r = verify(false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.toolsAccepted, false);
    EXPECT_EQ(r.visionAccepted, std::nullopt);
    EXPECT_EQ(service.chats().size(), 2);
    const Json body = service.chats()[0].body;
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "max_tokens", "tools"}));
    EXPECT_EQ(body["tools"][0]["function"]["name"], "halvorn_capability_probe");
    EXPECT_EQ(body["max_tokens"], 8);
}

TEST_F(ApiVerifyTest, TheVisionProbeSendsTheStripeImageAndReadsTheColours)
{
    const QImage image = QImage::fromData(ApiModelHost::probeImagePng(), "PNG");
    ASSERT_EQ(image.size(), QSize(128, 128));
    EXPECT_FALSE(image.hasAlphaChannel());
    // The rows on both sides of each border pin the stripes: 0 to 41 red, 42 to 83 yellow, 84 to
    // 127 blue. As 128 does not divide by 3, the last stripe has 44 rows instead of 42. Checking
    // the left and right edges shows that they run across the whole width.
    const std::pair<int, QRgb> rows[] = {{0, qRgb(255, 0, 0)},     {41, qRgb(255, 0, 0)},  {42, qRgb(255, 255, 0)},
                                         {83, qRgb(255, 255, 0)},  {84, qRgb(0, 0, 255)},  {127, qRgb(0, 0, 255)}};
    for (const auto& [y, colour] : rows) {
        EXPECT_EQ(image.pixel(0, y), colour) << y;
        EXPECT_EQ(image.pixel(127, y), colour) << y;
    }

    struct Case {
        const char* answer;
        bool saw;
    };
    // Letter case and punctuation do not matter and Chinese names count too, but all three colours
    // must be named: without blue the model is taken not to have seen the image.
    const Case cases[] = {{"RED, Yellow; blue!", true}, {"红色、黄色、蓝色", true}, {"red and yellow", false}};
    for (const Case& c : cases) {
        service.seen.clear();
        // The one answer serves both requests: the tool question first, whose text is not judged,
        // then the image.
        service.script({reply(200, completion(c.answer))});
        const ApiVerifyResult r = verify();
        EXPECT_EQ(r.visionAccepted, c.saw) << c.answer;
        EXPECT_EQ(r.toolsAccepted, true);
        ASSERT_EQ(service.chats().size(), 2);
        const Json content = service.chats()[1].body["messages"][0]["content"];
        EXPECT_EQ(content[1]["image_url"]["url"], ApiModelHost::probeImageDataUrl().toStdString());
        EXPECT_EQ(service.chats()[1].body["max_tokens"], 300);
    }
    EXPECT_TRUE(ApiModelHost::probeImageDataUrl().startsWith("data:image/png;base64,iVBOR"));
    service.seen.clear();
    // An image refused with an error counts as no vision, giving false rather than an unset value.
    service.script({reply(200, completion("ok")), apiError(400, "image input is not supported")});
    EXPECT_EQ(verify().visionAccepted, false);
}

TEST_F(ApiVerifyTest, TheModelListIsSortedAndBadItemsSkipped)
{
    service.script({reply(200, completion("ok"))});
    // The object without an id and the bare number are skipped without spoiling the rest of the
    // list.
    service.setModels(reply(200, Json{{"data", Json::array({Json{{"id", "b"}}, Json{{"id", "a"}}, Json{{"x", 1}}, 5})}}));
    EXPECT_EQ(verify(false).models, (QStringList{"a", "b"}));
    EXPECT_EQ(service.seen[0].path, "/v1/models");
    EXPECT_EQ(service.seen[0].headers.value("authorization"), "Bearer sk-v");
    // The list is optional: when it cannot be fetched the service still verifies, only with no
    // models.
    service.setModels(apiError(404, "not found"));
    const ApiVerifyResult r = verify(false);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.models.isEmpty());
}

TEST_F(ApiVerifyTest, EachAnswerIsAwaitedAtMostAMinute)
{
    Completer<void> gate;
    service.script({[gate](const Seen&) -> Task<HttpResponse> {
        co_await gate.future();
        co_return HttpResponse::empty(200);
    }});
    std::optional<ApiVerifyResult> result;
    auto running = [&]() -> Task<void> { result = co_await host->verify("", service.baseUrl(), "m1", false); };
    auto task = running();
    ASSERT_TRUE(spinUntil([&] { return service.chats().size() == 1; }));
    // The client hears from the network thread that its request went out a moment after the
    // server has it; until then its 20 s connection bound is armed.
    spinUntil([] { return false; }, 100);
    // Stops one millisecond before the limit, where no result may exist yet; the single
    // millisecond added below must then end the wait.
    clock.advance(ApiModelHost::kVerifyAnswerMs - 1);
    testsupport::processEvents();
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error, QString("the endpoint did not answer within 60 seconds"));
    // Releases the server's handler, which would otherwise stay suspended after the test.
    gate.complete();
}

TEST_F(ApiVerifyTest, ProbeStoresWhatItLearnedOnlyAfterSuccess)
{
    // Nothing is stored for this host yet, so the probe asks for a login without sending a
    // request.
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::needsLogin, std::nullopt, std::nullopt}));
    EXPECT_TRUE(service.seen.isEmpty());

    ApiServiceConfig c;
    c.baseUrl = service.baseUrl();
    c.defaultModel = "m1";
    c.apiKey = "sk-p";
    c.knownModels = {"old"};
    runTask(store.write("ollama", c));
    service.setModels(reply(200, Json{{"data", Json::array({Json{{"id", "m1"}}, Json{{"id", "m0"}}})}}));
    // Three chat requests follow: tools refused, the same again without tools, then the image. The
    // last two get the colours as their answer, so vision is learned while tool support is
    // switched off.
    service.script({tools400ThenOk(reply(200, completion("red yellow blue")))});
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::ready, QString("m1"), std::nullopt}));
    ApiServiceConfig stored = *runTask(store.read("ollama"));
    // The fetched list replaces the stored one, so "old" is gone, and it is sorted.
    EXPECT_EQ(stored.knownModels, (QStringList{"m0", "m1"}));
    EXPECT_TRUE(stored.visionFor("m1"));
    EXPECT_FALSE(stored.supportsTools);
    EXPECT_EQ(service.chats().size(), 3);

    // Vision is known now: no image goes out again.
    service.seen.clear();
    // Tool support is still asked anew, with a refused request and its repeat, which makes the 2.
    runTask(host->probe());
    EXPECT_EQ(service.chats().size(), 2);

    // Keeps the file's bytes as they are after the good probes. The two failing probes below must
    // leave it identical, so a rejected key or an overloaded server cannot erase what was learned
    // earlier.
    const QByteArray before = [&] {
        QFile f(store.filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    service.script({apiError(401, "Invalid key")});
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::needsLogin, std::nullopt, QString("Invalid key")}));
    service.script({apiError(500, "overloaded")});
    EXPECT_EQ(runTask(host->probe()), (HostProbe{HostProbeState::failed, std::nullopt, QString("overloaded")}));
    QFile after(store.filePath());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

TEST(ApiProbeImage, SawTheColoursInAnyCaseAndInChinese)
{
    // The colours are accepted in any order, not only in that of the stripes. A missing answer
    // counts as not seen.
    EXPECT_TRUE(ApiModelHost::sawProbeImage(QString("Blue. RED. yellow.")));
    EXPECT_TRUE(ApiModelHost::sawProbeImage(QString("红 黄 蓝")));
    EXPECT_FALSE(ApiModelHost::sawProbeImage(QString("红 黄")));
    EXPECT_FALSE(ApiModelHost::sawProbeImage(std::nullopt));
}

} // namespace
