/*
 * Checks uploads against a fake service, and the progress values shown while they run. An upload
 * raises a count of running transfers, turns the answer into an absolute address or a media
 * fragment, and brings the count back down whether it worked or failed; a failure also leaves its
 * error in the shared state. Progress goes through a separate notifier that keeps one entry per
 * upload key and holds back reports that are too close together.
 */
#include "app/core/providers/file_upload_provider.h"

#include "app/core/network/env.h"
#include "tests/app/core/providers/session_fixture.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

class FileUploadTest : public testsupport::SessionFixture {
protected:
    FileUploadNotifier& uploads() { return *scope().read(fileUploadProvider.notifier); }
    FileUploadState uploadState() { return scope().read(fileUploadProvider); }
};

TEST_F(FileUploadTest, RawUploadGivesAbsoluteUrlAndEmptyUrlFails)
{
    storeSession();
    // The second reply succeeds but carries no url, so the failure below comes from checking the
    // answer and not from an error of the service.
    fake.rest("POST", "/files/upload-url").replies({FakeResponse::ok({{"url", "/f/a.jpg"}}), FakeResponse::ok()});
    EXPECT_EQ(runTask(uploads().uploadRaw("jpeg", "a.jpg")), Env::resolveFileUrl("/f/a.jpg"));
    EXPECT_EQ(uploadState().inFlight, 0);
    EXPECT_FALSE(uploadState().lastError);

    try {
        runTask(uploads().uploadRaw("jpeg", "b.jpg"));
        FAIL() << "an empty url must fail";
    } catch (const FileUploadException& e) {
        EXPECT_EQ(e.toString(), "FileUploadException: upload returned empty url");
    }
    // The count must drop on the failing path as well, or the state would show an upload running
    // for good.
    EXPECT_EQ(uploadState().inFlight, 0);
    EXPECT_TRUE(uploadState().lastError);
}

TEST_F(FileUploadTest, MediaAnswerBecomesAFragment)
{
    struct Case {
        const char* name;
        Json response;
        MediaFragment expected;
    };
    // The expected size is 12 while the answer says 12.9: the fraction is cut off, not rounded.
    // The kind audio from the answer also wins over the image passed in.
    MediaFragment full{.kind = "audio", .url = Env::resolveFileUrl("/m/v.ogg"), .name = "v.ogg", .mime = "audio/ogg", .size = 12};
    // This answer names no kind, so the one given by the caller is used, and the url is accepted
    // outside a data object.
    MediaFragment topLevel{.kind = "image", .url = Env::resolveFileUrl("/m/x.png")};
    const std::vector<Case> cases{
        {"data object", Json{{"code", 0}, {"data", {{"kind", "audio"}, {"url", "/m/v.ogg"}, {"name", "v.ogg"}, {"mime", "audio/ogg"}, {"size", 12.9}}}}, full},
        {"top-level url", Json{{"url", "/m/x.png"}}, topLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileUploadNotifier::mediaFromResponse(c.response, "image"), c.expected);
    }
    // An empty url and a missing one are treated alike, since a fragment without an address cannot
    // be shown.
    EXPECT_THROW(FileUploadNotifier::mediaFromResponse(Json{{"data", {{"url", ""}}}}, "image"), FileUploadException);
    EXPECT_THROW(FileUploadNotifier::mediaFromResponse(Json::object(), "image"), FileUploadException);
}

TEST_F(FileUploadTest, FailedMediaUploadRestoresTheCountAndKeepsTheError)
{
    storeSession();
    // The request itself succeeds, so the exception must come from reading the empty url. It has
    // to pass through the same cleanup as a failed transfer.
    fake.route("POST", "/media/upload").reply(FakeResponse::ok({{"url", ""}}));
    EXPECT_THROW(runTask(uploads().uploadMedia("bytes", "image", "a.png", "image/png")), FileUploadException);
    EXPECT_EQ(uploadState().inFlight, 0);
    ASSERT_TRUE(uploadState().lastError);

    fake.route("POST", "/media/upload").reply(FakeResponse::ok({{"url", "/m/a.png"}, {"kind", "image"}}));
    const MediaFragment media = runTask(uploads().uploadMedia("bytes", "image", "a.png", "image/png"));
    EXPECT_EQ(media.url, Env::resolveFileUrl("/m/a.png"));
    EXPECT_TRUE(uploadState().lastError); // a success does not clear it
}

class UploadProgressTest : public ::testing::Test {
protected:
    ProviderContainer scope;
    UploadProgressNotifier& progress() { return *scope.read(uploadProgressProvider.notifier); }
};

TEST_F(UploadProgressTest, PublishesFirstEvery256KiBAndComplete)
{
    std::vector<int64_t> published;
    ProviderSubscription sub = scope.listen(uploadProgressProvider, [&](const QHash<QString, UploadProgress>& m) {
        // Sizes are noted in KiB to keep the expected list readable.
        if (m.contains("m1")) published.push_back(m.value("m1").sent / 1024);
    });
    const int64_t total = 1024 * 1024;
    // Makes 16 reports of 64 KiB steps. The first is published, and then those at least 256 KiB
    // past the last published one: 64, 320, 576, 832. The next step would be 1088, but 1024 equals
    // the total and is published as the end.
    for (int64_t sent = 64 * 1024; sent <= total; sent += 64 * 1024) progress().report("m1", sent, total);
    EXPECT_EQ(published, (std::vector<int64_t>{64, 320, 576, 832, 1024}));
}

TEST_F(UploadProgressTest, UnknownTotalPublishesOnlyFirstAndSteps)
{
    int changes = 0;
    ProviderSubscription sub = scope.listen(uploadProgressProvider, [&](const QHash<QString, UploadProgress>&) { ++changes; });
    // A total of 0 means the size is unknown, so no report can count as the last one and only the
    // step rule applies. 0x40000 is 262144 bytes, counted from the first report at 10.
    progress().report("m1", 10, 0);
    progress().report("m1", 10 + 0x40000 - 1, 0);
    EXPECT_EQ(changes, 1);
    progress().report("m1", 10 + 0x40000, 0);
    EXPECT_EQ(changes, 2);

    // Clearing must also forget the last published size. Otherwise the report of 20 bytes would
    // fall short of a full step and be held back.
    progress().clear("m1");
    EXPECT_FALSE(scope.read(uploadProgressProvider).contains("m1"));
    progress().report("m1", 20, 0); // first again after a clear
    EXPECT_EQ(scope.read(uploadProgressProvider).value("m1").sent, 20);
}

TEST(UploadProgressValueTest, FractionAndKeys)
{
    // Without a total there is no fraction, which also avoids a division by zero. Sending more
    // than the total, 150 of 100, is capped at 1.0.
    EXPECT_EQ((UploadProgress{10, 0}.fraction()), std::nullopt);
    EXPECT_EQ((UploadProgress{150, 100}.fraction()), 1.0);
    EXPECT_EQ((UploadProgress{25, 100}.fraction()), 0.25);
    EXPECT_EQ(attachmentUploadKey("cid", 2), "cid#2");
}

} // namespace
