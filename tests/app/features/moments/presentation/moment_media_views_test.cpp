// A moment's single image and its file rows in a window, over the application's image cache
// and pictures served by the fake service, driven by real clicks.
#include "app/core/image/network_image_cache.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/features/moments/presentation/moment_media_views.h"
#include "platform/state/state.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>

namespace {

using testsupport::FakeResponse;

std::vector<ProviderOverride> withImages(std::shared_ptr<NetworkImageCache> images)
{
    std::vector<ProviderOverride> overrides;
    overrides.push_back(networkImageCacheProvider.overrideWithValue(std::move(images)));
    return overrides;
}

class MomentMediaViewsTest : public ::testing::Test {
protected:
    MomentMediaViewsTest()
    {
        window.resize(400, 600);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    void place(QWidget* view)
    {
        window.layout()->addWidget(view);
        window.show();
    }
    testsupport::TempDir dir;
    testsupport::FakeChatService fake;
    std::shared_ptr<NetworkImageCache> images = std::make_shared<NetworkImageCache>(dir.file("images"));
    ProviderContainer scope{withImages(images)};
    QWidget window;
};

// 2000 x 1000 in a 400 wide card: a 64 px decode tells the shape, the picture is then decoded
// for the 400 x 200 box it fills (not the stored copy's 512 x 256).
TEST_F(MomentMediaViewsTest, ASingleImageIsProbedSmallThenDecodedAtItsShownSize)
{
    fake.route("GET", "/media/wide.png").reply(FakeResponse::status(200, testsupport::solidPng(2000, 1000, Qt::darkCyan), "image/png"));
    const QString url = fake.origin() + "/media/wide.png";
    auto* grid = new MomentImageGrid(scope, {url}, {});
    place(grid);
    MomentImageView* single = grid->cells().first();
    ASSERT_TRUE(testsupport::spinUntil([&] { return single->loaded(); }));
    EXPECT_EQ(single->ratio(), 2.0);
    ASSERT_EQ(grid->width(), 400);
    EXPECT_EQ(single->image().size(), QSize(400, 200));
    const std::optional<QImage> probe = images->peek(url, MomentMediaLook::kSingleProbePx);
    ASSERT_TRUE(probe) << "no small decode first";
    EXPECT_EQ(probe->height(), 64);
    EXPECT_EQ(fake.requests("GET", "/media/wide.png").size(), 1u);
}

// A row: the type mark of its name, the name cut to one line, and a click that opens the file
// with its address, name, size and type.
TEST_F(MomentMediaViewsTest, AFileRowShowsItsTypeMarkElidesItsNameAndOpensWithSizeAndType)
{
    const MomentFileRef file{.url = fake.origin() + "/files/f1/report.pdf",
                             .name = "A quarterly report with a name far too long for one line of the card.pdf",
                             .size = 48'213,
                             .mime = "application/pdf"};
    std::vector<ViewerContent> opened;
    auto* list = new MomentFileList({file}, {.open = [&](const std::vector<ViewerContent>& c, int) { opened = c; }});
    place(list);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* row = list->findChild<QWidget*>("moment-file-row");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->findChild<FileTypeLeading*>(), nullptr) << "the row draws a generic glyph";
    auto* name = row->findChild<OneLineLabel*>("moment-file-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), file.name);
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].type, ViewerContentType::file);
    EXPECT_EQ(opened[0].remoteUrl, file.url);
    EXPECT_EQ(opened[0].fileName, std::optional<QString>(file.name));
    EXPECT_EQ(opened[0].size, 48'213);
    EXPECT_EQ(opened[0].mimeType, QStringLiteral("application/pdf"));
}

// To the keyboard and a screen reader a picture is a button named by its place among the
// moment's pictures, and a file row one named by the file and its size: Space, the press action
// and a click open the same item.
TEST_F(MomentMediaViewsTest, PicturesAndFileRowsAreNamedButtonsThatSpaceAndThePressActionOpen)
{
    std::vector<std::pair<size_t, int>> opened;
    const MomentMediaActions actions{.open = [&](const std::vector<ViewerContent>& c, int i) { opened.emplace_back(c.size(), i); }};
    const QStringList urls{"https://example.org/a.png", "https://example.org/b.png", "https://example.org/c.png"};
    auto* grid = new MomentImageGrid(scope, urls, actions);
    auto* files = new MomentFileList({{.url = "https://example.org/notes.pdf", .name = "notes.pdf", .size = 1536}}, actions);
    place(grid);
    place(files);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(grid->cells().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QWidget* button = grid->cells().at(i);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->role(), QAccessible::Button);
        EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Image %1 of 3").arg(i + 1));
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }
    QWidget* second = grid->cells().at(1);
    second->setFocus(Qt::TabFocusReason);
    QTest::keyClick(second, Qt::Key_Space);
    QAccessible::queryAccessibleInterface(grid->cells().at(2))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, (std::vector<std::pair<size_t, int>>{{3, 1}, {3, 2}}));

    QWidget* row = files->findChild<QWidget*>("moment-file-row");
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("notes.pdf, 1.5KB"));
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_EQ(opened.size(), 3u);
}

} // namespace
