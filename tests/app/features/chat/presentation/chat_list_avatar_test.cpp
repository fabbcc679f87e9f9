/*
 * Paints one chat row before and after its avatar arrives and tells the two states apart by the
 * colour of a single pixel. The fake service answers with a solid blue picture, so blue at that
 * pixel can only come from the download. The service's request log then shows how often the
 * painting fetched it.
 */
#include "app/features/chat/presentation/chat_list_rows.h"
#include "tests/app/features/chat/presentation/chat_list_paint.h"

#include "app/core/image/network_image_cache.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QPainter>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(ChatListAvatars, RowsShowThePeerPhotoFromTheCacheOnceItArrives)
{
    FakeChatService fake;
    TempDir dir;
    const QByteArray png = testsupport::solidPng(100, 100, Qt::blue);
    fake.route("GET", "/files/peer.png").reply(FakeResponse::status(200, png, "image/png"));

    ChatListModel model;
    ChatListRow row;
    row.id = "c1";
    row.title = "Dana";
    row.avatarUrl = fake.origin() + "/files/peer.png";
    model.setRows({row});
    QWidget viewport;
    auto cache = std::make_shared<NetworkImageCache>(dir.path());
    ChatListDelegate delegate(model, []() -> const AppPalette& { return AppPalette::light(); });
    delegate.setAvatarSource(cache, &viewport, [] { return false; });

    // 25 px in from the corner at (16, 12) gives the sampled pixel (41, 37).
    const QPoint centre(16 + 25, 12 + 25);
    EXPECT_NE(paintChatListRow(delegate, model).pixelColor(centre), QColor(Qt::blue)); // the base circle while loading
    ASSERT_TRUE(spinUntil([&] { return cache->peek(row.avatarUrl, 56).has_value(); }));
    EXPECT_EQ(paintChatListRow(delegate, model).pixelColor(centre), QColor(Qt::blue));
    paintChatListRow(delegate, model);
    // Three paints by now, yet one request: repainting must not download again.
    EXPECT_EQ(fake.requests("GET", "/files/peer.png").size(), 1u);
}

} // namespace
