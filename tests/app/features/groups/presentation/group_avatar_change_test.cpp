/*
 * Drives a change of a group's avatar from the info page to the conversation list, with a scripted
 * image picker and a fake service in place of the real ones. The path is pick, crop, upload, then
 * a PATCH that sets the new address, and the tests stop or break it at different steps. The
 * fixture shares one picker, whose call count shows whether a tap had an effect, and one gate that
 * can hold an upload open. A second, parameterised suite checks what a tap on the avatar offers,
 * by role and by whether the group has a picture.
 */
#include "app/core/files/open_file_cache.h"
#include "app/core/network/env.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/core/widgets/shared/image_cropper_page.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/app/features/groups/presentation/group_pages_fixture.h"
#include "tests/support/png_bytes.h"
#include "tests/support/runner_image_viewer.h"

#include <QFile>
#include <QImage>

namespace groupstest {
namespace {

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::spinUntil;

// A plain coloured picture is enough, since the tests compare dimensions and never look at pixels.
QImage filled(int width, int height, Qt::GlobalColor colour)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// Answers with the stored path in place of a file dialog. An unset path would stand for a pick
// that was cancelled.
class GroupAvatarPicker final : public AvatarImagePickerPort {
public:
    Task<std::optional<QString>> pickImage(QWidget*) override
    {
        ++calls;
        const std::optional<QString> picked = path;
        co_return picked;
    }
    std::optional<QString> path;
    int calls = 0;
};

class GroupAvatarChange : public GroupPagesFixture {
protected:
    void SetUp() override
    {
        GroupPagesFixture::SetUp();
        // The cropper loads the picked file from disk, so the path has to point to a real,
        // decodable PNG and not just a name.
        picker.path = home.file("team.png");
        QFile out(*picker.path);
        out.open(QIODevice::WriteOnly);
        out.write(testsupport::pngBytes(filled(120, 90, Qt::darkCyan)));
        out.close();
        // Stores the new address in the group and answers with the changed conversation, so the
        // reply agrees with what was sent.
        fake.rest("PATCH", "/conversations/g1").handle([this](const RecordedRequest& r) {
            group["avatar_url"] = r.json()["avatar_url"];
            return FakeResponse::ok({{"conversation", group}});
        });
    }
    void TearDown() override
    {
        // Releases an upload handler that may still be waiting, then keeps the event loop running
        // until the timeout so that it can finish before the base fixture is taken down. It also
        // runs when a test has already completed the gate.
        gate.complete();
        spinUntil([] { return false; }, 300);
        GroupPagesFixture::TearDown();
    }
    // Serves the group with its row in the conversation list.
    GroupInfoPage* openWithRow()
    {
        // The list row is loaded before the sheet opens, so a test can watch the row change as a
        // result of what happens in the sheet.
        serve();
        fake.rest("GET", "/conversations").reply(FakeResponse::ok(ChatListFixture::page({conversation("g1", "Team", "", "group")})));
        list()->load();
        spinUntil([&] { return rowOf("g1") != nullptr; });
        return openInfo();
    }
    // Confirms the crop in the cropper pushed onto the sheet.
    void confirmCrop()
    {
        // Waits for three things: the cropper is on top, its picture has loaded, and its Done
        // button exists. Clicking sooner would act on a page that is not ready. A failed assertion
        // here leaves just this helper, so the calling test carries on.
        ImageCropperPage* cropper = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            cropper = qobject_cast<ImageCropperPage*>(sheetTop());
            return cropper && !cropper->cropView()->loading() && cropper->findChild<AppButton*>("cropperDone");
        }));
        EXPECT_EQ(sheetTitle(), "Adjust avatar");
        saveScreen(*sheet(), "group-avatar-cropper");
        cropper->findChild<AppButton*>("cropperDone")->click();
    }
    // Returns the parsed bodies of the matching requests, so tests compare values and not raw
    // text.
    QList<Json> sent(const QByteArray& method, const QString& path) const
    {
        QList<Json> out;
        for (const RecordedRequest& r : fake.requests(method, path)) out.append(r.json());
        return out;
    }
    // The fake answers an upload with a relative path, but the app is expected to store the full
    // address, so the expectation is resolved in the same way.
    QString uploadedUrl() const { return Env::resolveFileUrl("/files/f9/group_avatar.jpg"); }

    GroupAvatarPicker picker;
    // Installs the picker for the length of one test. It is declared after the picker it refers
    // to, so it is destroyed before it.
    ScopedAvatarImagePicker usePicker{picker};
    Completer<void> gate;
};

TEST_F(GroupAvatarChange, TheOwnersPickIsCroppedUploadedAndSetAndTheListRowFollows)
{
    fake.rest("POST", "/files/upload-url").reply(FakeResponse::ok({{"url", "/files/f9/group_avatar.jpg"}}));
    GroupInfoPage* info = openWithRow();
    ASSERT_NE(info, nullptr);
    info->changeAvatar();
    confirmCrop();
    // This text marks the end of the whole chain, so the checks after it can read the PATCH and
    // the row without waiting again.
    ASSERT_TRUE(spinUntil([&] { return snack() == "Group avatar updated"; }));
    EXPECT_EQ(sent("PATCH", "/v1/conversations/g1").back()["avatar_url"], uploadedUrl().toStdString());
    EXPECT_EQ(rowOf("g1")->avatarUrl, uploadedUrl());
    // The upload uses a fixed file name, not the name of the picked team.png.
    EXPECT_EQ(fake.lastRequest("POST", "/v1/files/upload-url").parts.value(0).filename, "group_avatar.jpg");
    EXPECT_FALSE(info->avatarUploading());
    // The cropper has been taken off the sheet, and the same info page is on top again.
    EXPECT_EQ(qobject_cast<GroupInfoPage*>(sheetTop()), info);
}

TEST_F(GroupAvatarChange, ASecondTapDuringTheUploadIsIgnoredAndClosingTheSheetSetsAndShowsNothing)
{
    // The handler suspends on the gate, which holds the upload in progress for as long as the test
    // needs to look at that state.
    fake.rest("POST", "/files/upload-url").handleAsync([this](RecordedRequest) -> Task<FakeResponse> {
        co_await gate.future();
        co_return FakeResponse::ok({{"url", "/files/f9/group_avatar.jpg"}});
    });
    GroupInfoPage* info = openWithRow();
    ASSERT_NE(info, nullptr);
    info->changeAvatar();
    confirmCrop();
    // Waits for the flag and for the request itself, so that the second tap surely falls within a
    // running upload.
    ASSERT_TRUE(spinUntil([&] { return info->avatarUploading() && !fake.requests("POST", "/v1/files/upload-url").empty(); }));
    ASSERT_TRUE(spinUntil([&] { return info->findRow("group-avatar-uploading") != nullptr; }));
    saveScreen(*sheet(), "group-avatar-uploading");
    info->changeAvatar();
    EXPECT_EQ(picker.calls, 1);

    // The sheet is closed while the upload is still held, and the gate is opened afterwards, so
    // the upload's answer arrives when there is no longer a page to show it.
    sheet()->closeWith();
    gate.complete();
    // A condition that is never true makes this a plain wait. Without it the checks below could
    // pass simply because a late PATCH or message had not happened yet.
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(fake.requests("PATCH", "/v1/conversations/g1").empty());
    EXPECT_EQ(snack(), QString());
}

TEST_F(GroupAvatarChange, AFailureKeepsTheSheetOpenWithItsText)
{
    fake.rest("POST", "/files/upload-url").reply(FakeResponse::ok({{"url", "/files/f9/group_avatar.jpg"}}));
    // Replaces the handler from SetUp. The upload still succeeds, so the failure comes from the
    // step that sets the address.
    fake.rest("PATCH", "/conversations/g1").reply(FakeResponse::error(40300, "Only managers may change the avatar"));
    GroupInfoPage* info = openWithRow();
    ASSERT_NE(info, nullptr);
    info->changeAvatar();
    confirmCrop();
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), "Couldn't update the group avatar: Only managers may change the avatar");
    EXPECT_NE(sheet(), nullptr);
    // The uploading state has to be cleared after a failure too, since a tap during an upload is
    // ignored and the page would otherwise refuse another try.
    EXPECT_FALSE(info->avatarUploading());
}

TEST_F(GroupAvatarChange, OnlyTheOwnerAndAdminsMayChangeIt)
{
    // The roles are changed before the page is opened, so it is built with u1 as a plain member.
    group["participants"] = Json::array({member("u2", "owner"), member("u1", "member")});
    GroupInfoPage* info = openWithRow();
    ASSERT_NE(info, nullptr);
    info->changeAvatar();
    // Leaves time for a picker that should not open, as it would be counted only once its
    // coroutine runs.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(picker.calls, 0);
    EXPECT_FALSE(qobject_cast<ImageCropperPage*>(sheetTop()));
}

// One row of the table: who taps, what picture the group has, and what should follow. An empty
// avatar means the group has none.
struct AvatarTapCase {
    const char* name;
    const char* role;
    const char* avatar;
    QStringList menu; // the offered entries, empty: no menu
    bool views;       // the viewer opens (from the menu: its first entry)
    int picks;        // the change's image picks
};

class GroupAvatarTap : public GroupAvatarChange, public testing::WithParamInterface<AvatarTapCase> {};

// What opens is the runner's viewer window on the group's picture, fetched from its address.
TEST_P(GroupAvatarTap, ViewsChangesOrOffersBothByRoleAndPicture)
{
    const AvatarTapCase& c = GetParam();
    // The viewer's controller lives on the window, which outlasts this case.
    testsupport::RunnerImageViewer& runner = testsupport::RunnerImageViewer::forProcess();
    // Closes a window that an earlier case may have left open, so that the visibility check below
    // speaks for this case alone.
    if (runner.window()) runner.window()->closeViewer();
    const QImage picture = filled(96, 64, Qt::darkMagenta);
    // Served by the fake at an address of its own.
    const QString avatar = *c.avatar ? fake.origin() + c.avatar : QString();
    // The route exists only when the group has a picture. The PNG is 96 by 64, which is the size
    // that the viewer is compared with at the end.
    if (*c.avatar) fake.route("GET", c.avatar).reply(FakeResponse::status(200, testsupport::pngBytes(picture), "image/png"));
    group["avatar_url"] = avatar.toStdString();
    // Gives the group exactly one owner: u2 takes that role unless u1 has it. The std::string
    // makes the comparison go by content, since two char pointers would be compared by address.
    group["participants"] = Json::array({member("u1", c.role), member("u2", c.role == std::string("owner") ? "member" : "owner")});
    // The cache gets a folder of its own and the fake's origin as its media origin, so the
    // viewer's picture is fetched from the fake and stored under the test's directory.
    serve({openFileCacheProvider.overrideWith([this](Ref&) {
        return std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = home.file("open_files"), .mediaOrigin = fake.origin()});
    })});
    Json row = conversation("g1", "Team", "", "group");
    row["avatar_url"] = avatar.toStdString();
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(ChatListFixture::page({row})));
    list()->load();
    ASSERT_TRUE(spinUntil([&] { return rowOf("g1") != nullptr; }));
    GroupInfoPage* info = openInfo();
    ASSERT_NE(info, nullptr);
    QWidget* avatarRow = info->findRow("group-avatar-row");
    ASSERT_NE(avatarRow, nullptr);
    QTest::mouseClick(avatarRow, Qt::LeftButton);
    QApplication::processEvents();
    DesktopContextMenu* menu = openDesktopContextMenu(&window);
    QStringList offered;
    // Without a menu the list stays empty, which is what the cases that act at once, or not at
    // all, expect.
    if (menu)
        for (ContextMenuRow* r : menu->rows()) offered << r->item().label;
    EXPECT_EQ(offered, c.menu);
    // For an owner with a picture the first entry is "View avatar", which is why that row expects
    // a viewer and no picks.
    if (menu && !menu->rows().isEmpty()) QTest::mouseClick(menu->rows().first(), Qt::LeftButton);
    const auto viewerShown = [&] { return runner.window() && runner.window()->isVisible(); };
    // Waits for the results that the row expects. The fixed wait further down is for the opposite
    // case, a viewer or a pick that should not have come.
    if (c.views) ASSERT_TRUE(spinUntil(viewerShown));
    if (c.picks) ASSERT_TRUE(spinUntil([&] { return picker.calls == c.picks; }));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(picker.calls, c.picks);
    ASSERT_EQ(viewerShown(), c.views);
    // The remaining checks read the viewer window, which the cases without a view never opened.
    if (!c.views) return;
    ImageViewerWindow* viewer = runner.window();
    EXPECT_EQ(viewer->windowTitle(), "group_avatar.jpg") << "the picture alone, with no place in a collection";
    // The name is the fixed group_avatar.jpg even though the address ends in team.png.
    EXPECT_EQ(viewer->fileName(), "group_avatar.jpg");
    EXPECT_EQ(viewer->pictureSize(), picture.size()) << "the group's own picture";
    // Saved for the case without a menu alone. The owner's case shows the same picture and would
    // write over the same screenshot.
    if (c.menu.isEmpty()) saveScreen(*viewer, "group-avatar-viewer");
    // The window is shared by the whole process, so it is closed here and not left for the next
    // case.
    viewer->closeViewer();
}

// Covers both roles with and without a picture. The last argument turns each row's name into the
// test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Roles, GroupAvatarTap,
    testing::Values(AvatarTapCase{"MemberWithAPictureViewsIt", "member", "/files/g/team.png", {}, true, 0},
                    AvatarTapCase{"MemberWithoutOneHasNothingToTap", "member", "", {}, false, 0},
                    AvatarTapCase{"OwnerWithAPictureChooses", "owner", "/files/g/team.png", {"View avatar", "Change avatar"}, true, 0},
                    AvatarTapCase{"OwnerWithoutOneChangesAtOnce", "owner", "", {}, false, 1}),
    [](const testing::TestParamInfo<AvatarTapCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace groupstest
