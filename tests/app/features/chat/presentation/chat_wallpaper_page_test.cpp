// The background page offscreen over a real preference file and picture folder: the empty
// controls, a picked picture in the preview and its controls, colour match on and off, a new
// picture keeping match off, removal, a second pick while the picker is open, the refusals, and
// the canvas' scrim only in the dark theme above 0.
#include "app/core/providers/platform_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/features/chat/logic/wallpaper/chat_wallpaper_notifier.h"
#include "app/features/chat/presentation/conversation_tools/chat_wallpaper_page.h"
#include "app/core/widgets/shared/chat_surface_preview.h"
#include "app/features/chat/presentation/shared/chat_wallpaper_canvas.h"
#include "app/features/chat/presentation/shared/wallpaper_image_loader.h"
#include "platform/async/completer.h"
#include "platform/prefs/preference_store.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::spinUntil;

// Fixes the theme for the page placed inside it, so a test chooses light or dark when it opens the
// page.
class WallpaperPageHost : public ThemeScope {
public:
    explicit WallpaperPageHost(bool dark) { setTheme(dark ? AppTheme::dark() : AppTheme::light()); }
};

// Wires one preference file, one notifier and one scope together, and keeps what the file chooser
// was asked and should answer. A test opens the page, sets chosen_, picks, and then compares the
// page's entry, its canvas and its sample bubble.
class ChatWallpaperPageTest : public ::testing::Test {
protected:
    ChatWallpaperPageTest()
    {
        prefs_ = std::make_shared<PreferenceStore>(dir_.file("preferences.ini"));
        notifier_ = std::make_shared<ChatWallpaperNotifier>(prefs_, dir_.file("wallpapers"), WallpaperMap());
        // The overrides hand the page this very store and notifier, so what a test reads from
        // prefs_ and notifier_ is what the page wrote.
        scope_ = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferenceStoreProvider.overrideWithValue(prefs_),
            chatWallpaperProvider.overrideWith([n = notifier_](Ref&) { return n; })});
    }

    // A page in a themed host of the sheet's size; picks answer with `chosen`.
    ChatWallpaperPage* openPage(bool dark = false)
    {
        // The host owns the page, so the pointer returned is good until host_ is replaced or the
        // fixture ends. The snack host is installed on it because snackText() looks there.
        host_ = std::make_unique<WallpaperPageHost>(dark);
        SnackHost::install(host_.get());
        auto* layout = new QVBoxLayout(host_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* page = new ChatWallpaperPage(*scope_, "cnv_a", host_.get());
        layout->addWidget(page);
        // chosen_ is read when the chooser is asked, not when the page opens, so a test sets it
        // before each pick. The folder offered is kept to show that the last one used is
        // remembered.
        page->setFileChooser([this](QWidget*, QString folder) -> Task<std::optional<QString>> {
            ++asked_;
            askedFolder_ = folder;
            co_return chosen_;
        });
        host_->resize(560, 640);
        host_->show();
        return page;
    }

    QString writePicture(const QString& name, QColor colour, const char* format = "PNG")
    {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(colour);
        // The left half is painted darker: darker(160) divides the brightness by 1.6, so 200
        // becomes 125. The temporary painter ends with the statement and leaves the image free to
        // be saved.
        QPainter(&image).fillRect(0, 0, 160, 240, colour.darker(160));
        QFile f(dir_.file(name));
        f.open(QIODevice::WriteOnly);
        // The format is given by the caller and not taken from the file name, so the name's ending
        // can be written in capitals without changing what is saved.
        image.save(&f, format);
        return f.fileName();
    }

    // Gathers the texts a user would see in the rows. Labels that are hidden or empty are left
    // out, and so are those directly inside a "chat-surface" widget, whose sample messages would
    // otherwise mix with the row titles.
    QStringList rowTitles(ChatWallpaperPage* page) const
    {
        QStringList out;
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->isVisibleTo(page) && !l->text().isEmpty() && !l->parentWidget()->objectName().startsWith("chat-surface")) out << l->text();
        return out;
    }

    QString snackText() const { return testsupport::hostedSnack(host_.get()); }

    // True means that the pick has ended, not that the picture was taken: a refused file ends it
    // as well, so callers check the entry or the snack next. False means that the wait ran out.
    bool pickAndWait(ChatWallpaperPage* page)
    {
        page->pick();
        return spinUntil([&] { return !page->picking(); });
    }

    // Members are destroyed in reverse order, so the page's host goes before the scope the page
    // refers to, and the folder goes last, after everything that uses files in it.
    testsupport::TempDir dir_;
    std::shared_ptr<PreferenceStore> prefs_;
    std::shared_ptr<ChatWallpaperNotifier> notifier_;
    std::unique_ptr<ProviderContainer> scope_;
    std::unique_ptr<WallpaperPageHost> host_;
    // No value stands for a picker that was cancelled.
    std::optional<QString> chosen_;
    int asked_ = 0;
    QString askedFolder_;
};

// Follows one chat through picking, turning the match off, picking again and removing; each step
// starts from the state the one before it left.
TEST_F(ChatWallpaperPageTest, APickedPictureShowsInThePreviewAndColourMatchTintsOnlyTheOutgoingSample)
{
    ChatWallpaperPage* page = openPage();
    const AppPalette& light = AppPalette::light();
    EXPECT_TRUE(page->findChildren<PanelToggleRow*>().isEmpty());
    EXPECT_EQ(page->findChildren<PanelActionRow*>().size(), 1);
    EXPECT_TRUE(rowTitles(page).contains("Choose from photos"));
    EXPECT_TRUE(rowTitles(page).contains("Pick an image as this chat's background. Only visible to you."));
    EXPECT_EQ(page->preview()->outgoingFill(), light.bubbleOutgoing());
    EXPECT_TRUE(page->canvas()->image().isNull());
    saveScreen(*host_, "chat-background-empty-light");

    // The capital ending checks that the name is shown as the file has it.
    chosen_ = writePicture("Harbour.PNG", QColor(30, 90, 200));
    ASSERT_TRUE(pickAndWait(page));
    ASSERT_TRUE(page->entry());
    EXPECT_EQ(page->entry()->sourceName, "Harbour.PNG");
    EXPECT_TRUE(page->entry()->follow);
    EXPECT_FALSE(page->entry()->derived.neutral);
    // The folder of an accepted pick is stored, and the second pick below is offered it as its
    // starting place.
    EXPECT_EQ(prefs_->getString("last_pick_dir:chat_wallpaper"), dir_.path());
    // The entry is there when the pick ends, but the picture is loaded separately, so the canvas
    // is waited for on its own.
    ASSERT_TRUE(spinUntil([&] { return !page->canvas()->image().isNull(); }));
    // Decoded at the preview's width (pixel ratio 1 offscreen).
    EXPECT_EQ(page->canvas()->image().width(), page->canvas()->width());
    EXPECT_EQ(page->preview()->outgoingFill().rgba(), page->entry()->derived.light[0]);
    // The rebuilt rows are shown on the next turn of the event loop.
    ASSERT_TRUE(spinUntil([&] { return rowTitles(page).contains("Choose again"); }));
    const QStringList shown = rowTitles(page);
    for (const char* t : {"Current image", "Harbour.PNG", "Choose again", "Remove background", "Color match"})
        EXPECT_TRUE(shown.contains(t)) << t;
    saveScreen(*host_, "chat-background-picture-light");

    // Match off: the picture stays, the sample takes the default colours; a new picture keeps it off.
    QTest::mouseClick(page->findChild<PanelToggleRow*>()->toggle(), Qt::LeftButton);
    // The click changes the entry through the notifier, so the test waits for it instead of
    // reading it at once.
    ASSERT_TRUE(spinUntil([&] { return page->entry() && !page->entry()->follow; }));
    EXPECT_EQ(page->preview()->outgoingFill(), light.bubbleOutgoing());
    EXPECT_FALSE(page->canvas()->image().isNull());
    chosen_ = writePicture("second.jpg", QColor(200, 60, 40), "JPG");
    ASSERT_TRUE(pickAndWait(page));
    EXPECT_EQ(page->entry()->sourceName, "second.jpg");
    EXPECT_FALSE(page->entry()->follow);
    EXPECT_EQ(askedFolder_, dir_.path());

    // Once the entry is gone the canvas still has to drop its picture, hence the second wait. The
    // notifier's map is then empty, because this was the one chat with a background.
    page->removeWallpaper();
    ASSERT_TRUE(spinUntil([&] { return !page->entry(); }));
    EXPECT_TRUE(spinUntil([&] { return page->canvas()->image().isNull(); }));
    EXPECT_TRUE(notifier_->state().isEmpty());
}

TEST_F(ChatWallpaperPageTest, ANeutralPictureKeepsTheDefaultBubbleAndTheDarkThemeShowsItsScrim)
{
    ChatWallpaperPage* page = openPage(/*dark=*/true);
    saveScreen(*host_, "chat-background-empty-dark");
    // Red, green and blue are equal, in the darker half too, so there is no hue to tint a bubble
    // with.
    chosen_ = writePicture("grey.png", QColor(235, 235, 235));
    ASSERT_TRUE(pickAndWait(page));
    ASSERT_TRUE(page->entry());
    EXPECT_TRUE(page->entry()->derived.neutral);
    EXPECT_DOUBLE_EQ(page->entry()->derived.scrim, 0.45);
    EXPECT_EQ(page->preview()->outgoingFill(), AppPalette::dark().bubbleOutgoing());
    // A picture with a clear hue now replaces the grey one, and the sample takes the first colour
    // of the set derived for the dark theme.
    chosen_ = writePicture("blue.png", QColor(40, 110, 220));
    ASSERT_TRUE(pickAndWait(page));
    ASSERT_TRUE(spinUntil([&] { return !page->canvas()->image().isNull(); }));
    EXPECT_EQ(page->preview()->outgoingFill().rgba(), page->entry()->derived.dark[0]);
    saveScreen(*host_, "chat-background-picture-dark");
}

TEST_F(ChatWallpaperPageTest, ASecondPickWhileThePickerIsOpenDoesNothing)
{
    ChatWallpaperPage* page = openPage();
    // The chooser stays suspended on this until the test completes it, which holds the picker open
    // across both calls of pick().
    Completer<std::optional<QString>> answer;
    page->setFileChooser([&](QWidget*, QString) -> Task<std::optional<QString>> {
        ++asked_;
        auto waiting = answer.future();
        co_return co_await std::move(waiting);
    });
    page->pick();
    page->pick();
    EXPECT_TRUE(page->picking());
    EXPECT_EQ(asked_, 1);
    answer.complete(std::nullopt); // cancelled: nothing changes
    ASSERT_TRUE(spinUntil([&] { return !page->picking(); }));
    EXPECT_FALSE(page->entry());
}

TEST_F(ChatWallpaperPageTest, RefusedPicturesSayWhyAndTheBackgroundStays)
{
    ChatWallpaperPage* page = openPage();
    chosen_ = writePicture("kept.png", QColor(30, 150, 90));
    ASSERT_TRUE(pickAndWait(page));
    // A copy, because the checks after each refusal must compare with the entry as it was before.
    const WallpaperEntry kept = *page->entry();

    QFile junk(dir_.file("junk.png"));
    junk.open(QIODevice::WriteOnly);
    junk.write("this is no picture");
    // Closing writes the bytes out before the page opens the same file.
    junk.close();
    chosen_ = junk.fileName();
    ASSERT_TRUE(pickAndWait(page));
    EXPECT_EQ(snackText(), "Couldn't read the image");
    EXPECT_EQ(*page->entry(), kept);

    QFile big(dir_.file("big.png"));
    big.open(QIODevice::WriteOnly);
    // 100 × 1024 × 1024 is 104,857,600, so this is one byte over the limit. The file holds no
    // picture either, and getting the size message shows that the size is judged before the
    // content.
    big.resize(104'857'601); // sparse
    big.close();
    chosen_ = big.fileName();
    ASSERT_TRUE(pickAndWait(page));
    EXPECT_EQ(snackText(), "The image exceeds the 100 MB limit.");
    EXPECT_EQ(*page->entry(), kept);
}

TEST(ChatWallpaperCanvasPaint, TheScrimDarkensOnlyInTheDarkThemeAndAMissingPictureShowsThePlainColour)
{
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(200, 200, 200));
    // The picture has one colour throughout, so however it is scaled to the 80 × 80 target, the
    // centre pixel depends only on the theme, the scrim and whether there is a picture.
    auto paint = [&](bool dark, double scrim, const QImage& image) {
        QImage out(80, 80, QImage::Format_RGB32);
        QPainter p(&out);
        ChatWallpaperCanvas::paintBackdrop(p, out.rect(), dark ? AppPalette::dark() : AppPalette::light(), dark, image, scrim);
        return out.pixelColor(40, 40);
    };
    EXPECT_EQ(paint(false, 0.45, picture), QColor(200, 200, 200));
    EXPECT_EQ(paint(true, 0.0, picture), QColor(200, 200, 200));
    // A black layer at 0.45 would take 200 to 200 × 0.55 = 110; the bound of 120 leaves some room.
    EXPECT_LT(paint(true, 0.45, picture).red(), 120);
    // Without a picture the plain colour comes out exactly, so no scrim is laid over it even in
    // the dark theme.
    EXPECT_EQ(paint(true, 0.45, QImage()), AppPalette::dark().chatCanvas());

    // A canvas whose picture file is gone stays plain.
    ChatWallpaperCanvas canvas;
    canvas.resize(100, 100);
    WallpaperEntry entry;
    entry.image = "missing.png";
    bool landed = false;
    // Connected before the wallpaper is set, so the signal can't be missed. It comes for a failed
    // load too, which lets the test tell a load that found nothing from one that hasn't finished.
    QObject::connect(canvas.loader(), &WallpaperImageLoader::changed, [&] { landed = true; });
    canvas.setWallpaper(entry, "/nonexistent/missing.png");
    ASSERT_TRUE(testsupport::spinUntil([&] { return landed; }));
    EXPECT_TRUE(canvas.image().isNull());
}

} // namespace
