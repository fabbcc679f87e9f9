/*
 * Runs the avatar flow from picking a file through cropping to the upload, with a scripted picker,
 * real sheets and a fake server. Each test points the picker at a file, starts the flow as a
 * coroutine, waits for the cropper and ends it with a result or without one. The outcome lands in
 * fixture members, which are read once `finished` is set. The later tests reuse the fixture to
 * drive the cropper page itself: rotating, cropping, and its bar outside a sheet. Image work runs
 * in the background, so the tests wait on conditions instead of expecting results at once.
 */
#include "app/core/widgets/shared/avatar_upload_flow.h"

#include "app/core/image/avatar_image_steps.h"
#include "app/core/network/env.h"
#include "app/core/providers/file_upload_provider.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/cropper_chrome.h"
#include "app/core/widgets/shared/image_cropper_page.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/core/providers/session_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTest>
#include <QThreadPool>

#include <QVBoxLayout>

using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Gives the encoded bytes as a file would hold them; a quality of -1 leaves the choice to Qt's
// image writer.
QByteArray avatarFlowEncode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

// Red with a blue top-left quarter. The uneven picture makes its orientation visible, which the
// rotation test relies on.
QImage avatarFlowPicture(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    image.fill(Qt::red);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::blue);
    return image;
}

// Hands out scripted picks: a path, or none for a cancelled dialog.
class ScriptedAvatarPicker final : public AvatarImagePickerPort {
public:
    // Answers from `next` without opening a dialog or waiting. `next` is read when the flow asks,
    // so it has to be set before start().
    Task<std::optional<QString>> pickImage(QWidget*) override
    {
        ++calls;
        const std::optional<QString> picked = next;
        co_return picked;
    }
    std::optional<QString> next;
    int calls = 0;
};

class AvatarUploadFlowTest : public testsupport::SessionFixture {
protected:
    // The session has to be stored before the flow uploads anything. The snack host must be on the
    // page before a flow can report an error, and the window is shown and active because the flow
    // opens real sheets in it.
    void SetUp() override
    {
        storeSession();
        window.resize(900, 700);
        page = new QWidget(&window);
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(page);
        SnackHost::install(page);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The reply is registered without the version prefix, while recorded requests are looked
        // up with it, as /v1/files/upload-url.
        fake.rest("POST", "/files/upload-url").reply(FakeResponse::ok({{"url", "/files/f1/group_avatar.jpg"}}));
    }
    // Closes sheets that a test left open and runs the events this causes while the window and the
    // flow's members still exist.
    void TearDown() override
    {
        for (DesktopModalSheet* s : DesktopModalSheet::openIn(&window)) s->closeWith();
        QApplication::processEvents();
    }

    // Writes the bytes to a file and makes it the picker's next answer. The name is only a name:
    // the content need not match its ending.
    QString pickFile(const QByteArray& bytes, const QString& name = "pick.png")
    {
        const QString path = dir.file(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        out.close();
        picker.next = path;
        return path;
    }

    // Starts the flow; its outcome lands in the members below.
    void start(QWidget* context = nullptr)
    {
        // Clears what an earlier run left, so a test may start the flow several times and wait for
        // `finished` each time.
        finished = false;
        result.reset();
        failure = nullptr;
        // The fixture and the context are parameters, not captures, because the closure is a
        // temporary and the coroutine goes on after this call. `running` keeps the task for as
        // long as the flow needs it; starting again replaces the task held there.
        running.emplace([](AvatarUploadFlowTest* t, QWidget* ctx) -> Task<void> {
            try {
                Task<std::optional<QString>> flow = pickCropUploadAvatar(ctx, &t->scope(), [t] { ++t->uploadStarts; }, "group_avatar.jpg");
                t->result = co_await std::move(flow);
            } catch (...) {
                // An exception is kept for the test to examine. `finished` is set on this path
                // too, so waiting for it ends for a failed flow as well.
                t->failure = std::current_exception();
            }
            t->finished = true;
        }(this, context ? context : page));
    }

    // Waits until a sheet holds a cropper whose image has loaded. Null means that no cropper
    // appeared before the wait ended, so callers check it first.
    ImageCropperPage* waitForCropper()
    {
        ImageCropperPage* cropper = nullptr;
        spinUntil([&] {
            for (DesktopModalSheet* s : DesktopModalSheet::openIn(&window))
                if ((cropper = s->findChild<ImageCropperPage*>())) return !cropper->cropView()->loading();
            return false;
        });
        return cropper;
    }

    // Collects the "file" part of every upload request, in order, so a test can compare the exact
    // bytes sent and also see how many uploads there were.
    std::vector<QByteArray> uploadedBodies() const
    {
        std::vector<QByteArray> out;
        for (const auto& r : fake.requests("POST", "/v1/files/upload-url"))
            for (const auto& part : r.parts)
                if (part.name == "file") out.push_back(part.bytes);
        return out;
    }

    // The text of the snack shown now, or an empty string when there is none of the app's own
    // kind.
    QString snack() const
    {
        auto* bar = qobject_cast<AppSnackBar*>(SnackHost::nearest(page)->current());
        return bar ? bar->message() : QString();
    }

    ScriptedAvatarPicker picker;
    // Declared after the picker it is built on, so it is destroyed first and the scripted picker
    // is out of use before it goes.
    ScopedAvatarImagePicker usePicker{picker};
    QWidget window;
    QWidget* page = nullptr;
    std::optional<Task<void>> running;
    bool finished = false;
    std::optional<QString> result;
    std::exception_ptr failure;
    int uploadStarts = 0;
};

TEST_F(AvatarUploadFlowTest, APngWithAlphaReachesTheCropperOnWhiteAndAJpegUnchanged)
{
    // Fully transparent, so a white pixel in the cropper can only come from laying the picture on
    // white.
    QImage clear(40, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    pickFile(avatarFlowEncode(clear, "png"));
    start();
    ImageCropperPage* cropper = waitForCropper();
    ASSERT_NE(cropper, nullptr);
    EXPECT_EQ(QImage::fromData(cropper->liveBytes()).pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(DesktopModalSheet::of(cropper)->controller()->title(), "Adjust avatar");
    // Closing without a result cancels the flow, and it has to finish before the next start()
    // replaces its task.
    DesktopModalSheet::of(cropper)->closeWith();
    ASSERT_TRUE(spinUntil([&] { return finished; }));

    const QByteArray jpeg = avatarFlowEncode(avatarFlowPicture(60, 40), "jpeg", 80);
    pickFile(jpeg, "pick.jpg");
    start();
    cropper = waitForCropper();
    ASSERT_NE(cropper, nullptr);
    // The comparison is byte for byte: a JPEG must not be decoded and encoded again on its way to
    // the cropper, which would cost quality.
    EXPECT_EQ(cropper->liveBytes(), jpeg);
}

TEST_F(AvatarUploadFlowTest, TheCropResultUploadsAsItCameOrShrunkToAJpegOf512)
{
    struct Case {
        QSize crop;
        // A crop within 512 on both sides is sent as it came, even as PNG. 1024 x 2048 is scaled
        // by 512 / 2048 = 1/4 to 256 x 512, so the longer side meets the limit and the proportions
        // stay.
        bool unchanged;
    } cases[] = {{{400, 300}, true}, {{1024, 2048}, false}};
    pickFile(avatarFlowEncode(avatarFlowPicture(80, 80), "png"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop.width());
        // Forgets the upload of the previous round, so that exactly one body is expected in each.
        fake.clearRequests();
        start();
        ImageCropperPage* cropper = waitForCropper();
        ASSERT_NE(cropper, nullptr);
        const QByteArray cropped = avatarFlowEncode(avatarFlowPicture(c.crop.width(), c.crop.height()), "png");
        // Hands the sheet a ready result in place of a real crop, which gives the test full
        // control over the size and bytes that reach the upload step.
        popModalResult(cropper, QVariant(cropped));
        ASSERT_TRUE(spinUntil([&] { return finished; }));
        ASSERT_FALSE(failure);
        EXPECT_EQ(result, Env::resolveFileUrl("/files/f1/group_avatar.jpg"));
        const std::vector<QByteArray> bodies = uploadedBodies();
        ASSERT_EQ(bodies.size(), 1u);
        if (c.unchanged) {
            EXPECT_EQ(bodies[0], cropped);
        } else {
            // Comparing with the same helper shows that the flow sends its output untouched; the
            // size on the next line checks the helper's work independently.
            EXPECT_EQ(bodies[0], downscaleAvatarForUpload(cropped));
            EXPECT_EQ(QImage::fromData(bodies[0], "JPEG").size(), QSize(256, 512));
        }
        EXPECT_EQ(fake.lastRequest("POST", "/v1/files/upload-url").parts.value(0).filename, "group_avatar.jpg");
    }
    EXPECT_EQ(uploadStarts, 2);
}

// Three ways to stop: no file picked, the cropper closed, and the calling widget gone. The first
// two end without a result; the third must do so even if a crop still arrives. The counter and the
// request list are checked at the end and so cover all three.
TEST_F(AvatarUploadFlowTest, CancellingAtAnyStepNeverStartsTheUpload)
{
    picker.next.reset();
    start();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_FALSE(result);

    pickFile(avatarFlowEncode(avatarFlowPicture(50, 50), "png"));
    start();
    ImageCropperPage* cropper = waitForCropper();
    ASSERT_NE(cropper, nullptr);
    DesktopModalSheet::of(cropper)->closeWith();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_FALSE(result);

    // The calling widget goes while the cropper is open.
    auto* caller = new QWidget(page);
    start(caller);
    cropper = waitForCropper();
    ASSERT_NE(cropper, nullptr);
    // Deleting the caller may or may not take the cropper with it. The guarded pointer turns null
    // if it does, and the crop is delivered only if the page is still there.
    QPointer<ImageCropperPage> open(cropper);
    delete caller;
    QApplication::processEvents();
    if (open) popModalResult(open, QVariant(avatarFlowEncode(avatarFlowPicture(30, 30), "png")));
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_FALSE(result);
    EXPECT_FALSE(failure);
    EXPECT_EQ(uploadStarts, 0);
    EXPECT_TRUE(fake.requests("POST", "/v1/files/upload-url").empty());
}

TEST_F(AvatarUploadFlowTest, AFileThatIsNoImageEndsInAnErrorSnackWithoutACropper)
{
    // The ending says PNG but the content is text, so it is decoding, not the name, that has to
    // reject the file.
    pickFile("plain text, not a picture", "notes.png");
    start();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_FALSE(result);
    EXPECT_TRUE(DesktopModalSheet::openIn(&window).isEmpty());
    EXPECT_EQ(snack(), "Couldn't read the image");
    EXPECT_EQ(uploadStarts, 0);
}

TEST_F(AvatarUploadFlowTest, AnEmptyAddressFailsWithTheUploadError)
{
    fake.rest("POST", "/files/upload-url").reply(FakeResponse::ok({{"url", ""}}));
    pickFile(avatarFlowEncode(avatarFlowPicture(50, 50), "png"));
    start();
    ImageCropperPage* cropper = waitForCropper();
    ASSERT_NE(cropper, nullptr);
    popModalResult(cropper, QVariant(avatarFlowEncode(avatarFlowPicture(30, 30), "png")));
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    // The start callback has already run when the upload fails, so a caller that shows progress
    // from it must also end that progress on an exception.
    EXPECT_EQ(uploadStarts, 1);
    ASSERT_TRUE(failure);
    // The failure leaves the flow as an exception for the caller, unlike an unreadable picture,
    // which the flow reports itself in a snack.
    EXPECT_THROW(std::rethrow_exception(failure), FileUploadException);
}

// The page on its own, in a square sheet and outside one.
class ImageCropperPageTest : public AvatarUploadFlowTest {
protected:
    // Opens a page in a square sheet and returns once its image has loaded. The coroutine stays
    // suspended in pushAsModal until the sheet closes, so `closed` and `sheetResult` are set only
    // then. The crop is square unless the caller passes other options.
    ImageCropperPage* openInSheet(const QByteArray& bytes, ImageCropperPageOptions options = {.aspectRatio = 1.0})
    {
        auto* cropper = new ImageCropperPage(bytes, std::move(options));
        sheetResult.reset();
        closed = false;
        opened.emplace([](ImageCropperPageTest* t, ImageCropperPage* p) -> Task<void> {
            Task<QVariant> shown = pushAsModal(t->page, p, {.title = "Crop", .size = DesktopModalSize::square});
            t->sheetResult = co_await std::move(shown);
            t->closed = true;
        }(this, cropper));
        spinUntil([&] { return !cropper->cropView()->loading(); });
        return cropper;
    }
    std::optional<Task<void>> opened;
    std::optional<QVariant> sheetResult;
    bool closed = false;
};

TEST_F(ImageCropperPageTest, RotationIgnoresASecondTapAndFourTurnsRestoreTheImage)
{
    int rotations = 0;
    ImageCropperPage* cropper =
        openInSheet(avatarFlowEncode(avatarFlowPicture(2000, 1000), "png"), {.aspectRatio = 1.0, .onRotated = [&] { ++rotations; }});
    // 1.125 is 112.5 percent and shows as 113, so the label rounds instead of cutting off. It also
    // moves the zoom away from 100, which makes the reset by the first turn visible.
    cropper->cropView()->zoomTo(1.125);
    EXPECT_EQ(cropper->bottomBar()->zoomText(), "Zoom 113%");
    for (int turn = 1; turn <= 4; ++turn) {
        SCOPED_TRACE(turn);
        // A picture this large keeps the worker busy well past the second tap.
        cropper->rotate();
        cropper->rotate(); // ignored: a rotation runs
        EXPECT_TRUE(cropper->rotating());
        ASSERT_TRUE(spinUntil([&] { return !cropper->rotating() && !cropper->cropView()->loading(); }));
        // A turn swaps the picture, so the zoom starts over. Odd turns give 1000 x 2000 and even
        // ones 2000 x 1000.
        EXPECT_EQ(cropper->bottomBar()->zoomText(), "Zoom 100%");
        EXPECT_EQ(QImage::fromData(cropper->liveBytes()).size(), turn % 2 ? QSize(1000, 2000) : QSize(2000, 1000));
    }
    const QImage back = QImage::fromData(cropper->liveBytes());
    // The pixels are taken near opposite corners, inside the blue quarter and well outside it. A
    // tolerance of 40 is allowed because the picture is encoded anew and colours may shift a
    // little.
    EXPECT_LT(qAbs(qBlue(back.pixel(40, 40)) - 255), 40); // the blue quarter is top-left again
    EXPECT_LT(qAbs(qRed(back.pixel(1960, 960)) - 255), 40);
    // rotate() was called eight times, but the second call of each pair is dropped, so four turns
    // are reported.
    EXPECT_EQ(rotations, 4);
}

TEST_F(ImageCropperPageTest, DoneInTheSheetClosesWithTheSquareCropAndAFreeCropShowsNoZoom)
{
    ImageCropperPage* cropper = openInSheet(avatarFlowEncode(avatarFlowPicture(400, 300), "png"));
    auto* done = cropper->findChild<AppButton*>("cropperDone");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "Done");
    EXPECT_EQ(cropper->findChild<QWidget*>("cropperAppBar"), nullptr);
    EXPECT_FALSE(cropper->bottomBar()->zoomPill()->isHidden());
    done->click();
    // Cropping goes on after the click returns, which leaves a moment in which a rotation could
    // get in; it is refused so that the crop matches the picture shown.
    EXPECT_TRUE(cropper->cropping());
    cropper->rotate(); // ignored while cropping
    EXPECT_FALSE(cropper->rotating());
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    ASSERT_TRUE(sheetResult && sheetResult->isValid());
    // The largest square in 400 x 300 has the shorter side, 300.
    EXPECT_EQ(QImage::fromData(sheetResult->toByteArray()).size(), QSize(300, 300));

    // With no aspect ratio set the frame can be pulled freely, so the page offers four corner dots
    // and hides the zoom label.
    ImageCropperPage* free = openInSheet(avatarFlowEncode(avatarFlowPicture(400, 300), "png"), {});
    EXPECT_TRUE(free->bottomBar()->zoomPill()->isHidden());
    EXPECT_EQ(free->cropView()->findChildren<InsetCornerDot*>().size(), 4);
}

TEST_F(ImageCropperPageTest, OutsideASheetAnAppBarCancelsWithoutAResult)
{
    QWidget host;
    host.resize(500, 500);
    // The host is a plain widget and not a sheet, so the page has to bring its own title and
    // cancel button.
    auto* cropper = new ImageCropperPage(avatarFlowEncode(avatarFlowPicture(100, 100), "png"), {.aspectRatio = 1.0, .title = "Photo"});
    auto* column = new QVBoxLayout(&host);
    column->addWidget(cropper);
    host.show();
    QApplication::processEvents();
    ASSERT_NE(cropper->findChild<QWidget*>("cropperAppBar"), nullptr);
    EXPECT_EQ(cropper->findChild<QLabel*>("cropperTitle")->text(), "Photo");
    EXPECT_EQ(cropper->findChild<QWidget*>("cropperCancel")->toolTip(), "Cancel");
    EXPECT_NE(cropper->findChild<QWidget*>("cropperTrailingSpace"), nullptr);
    // A page closed while it rotates drops the rotated image.
    cropper->rotate();
    delete cropper;
    // The rotation may still be running in the thread pool after the page is deleted. Waiting for
    // the pool and then processing events lets its result be delivered while the page is gone,
    // which is the moment this part tests.
    spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    QApplication::processEvents();
}

} // namespace
