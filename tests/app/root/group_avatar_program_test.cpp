// A group without a picture of its own in the program's window against the local service:
// Ada and Ben have profile pictures (red and blue), and "Demo group" shows them side by side,
// Ada the owner first, in its conversation row and on its information page. With
// HALVORN_SCREENS_DIR set the list is saved.
#include "tests/app/root/program_fixture.h"

#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/png_bytes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>

using namespace testsupport;

namespace {

TEST(GroupAvatarProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("GroupAvatarProgramTest");
}

class GroupAvatarProgramTest : public ProgramFixture {
protected:
    static bool reddish(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
    static bool bluish(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }
    // The first two cells of a square avatar drawn at `box`: the left and the right half of its
    // top quarter (two members fill the halves, more the quarters).
    static std::pair<QColor, QColor> halves(const QImage& image, const QRect& box)
    {
        const int y = box.top() + box.height() / 4;
        return {image.pixelColor(box.left() + box.width() / 4, y), image.pixelColor(box.left() + 3 * box.width() / 4, y)};
    }
};

TEST_F(GroupAvatarProgramTest, AGroupWithoutItsOwnPictureShowsItsMembersPictures)
{
    service = std::make_unique<LocalChatService>(fake, LocalServiceOptions{.demo = true});
    service->setProfilePicture(service->userIdByPhone(kDemoPhoneA).value_or(QString()), solidPng(96, 96, QColor(255, 0, 0)));
    service->setProfilePicture(service->userIdByPhone(kDemoPhoneB).value_or(QString()), solidPng(96, 96, QColor(0, 0, 255)));
    startProgram();
    signIn(kDemoPhoneA);

    // The conversation row: the composite, Ada's half left and Ben's right.
    ChatListColumn* column = nullptr;
    QRect avatar;
    std::pair<QColor, QColor> shown;
    ASSERT_TRUE(settleUntil([&] {
        if (!(column = visible<ChatListColumn>())) return false;
        const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.at(i).title != "Demo group") continue;
            const QRect row = column->listView()->visualRect(column->listView()->model()->index(i, 0));
            avatar = QRect(row.left() + 16, row.top() + 12, ChatListDelegate::kAvatarSize, ChatListDelegate::kAvatarSize);
            shown = halves(column->listView()->viewport()->grab().toImage(), avatar);
            return reddish(shown.first) && bluish(shown.second);
        }
        return false;
    })) << "the row shows " << shown.first.name().toStdString() << " | " << shown.second.name().toStdString();
    saveScreen("group-avatar-composite");

    // The group's information page, from the row's menu: the same composite as its avatar.
    QContextMenuEvent menuAt(QContextMenuEvent::Mouse, avatar.center(), column->listView()->viewport()->mapToGlobal(avatar.center()));
    QApplication::sendEvent(column->listView()->viewport(), &menuAt);
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; }));
    ContextMenuRow* details = nullptr;
    for (ContextMenuRow* r : menu->rows())
        if (r->item().label == appL10n().chatViewProfile()) details = r;
    ASSERT_NE(details, nullptr) << "no View details on the group's row";
    click(details);
    GroupChatListAvatar* groupAvatar = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        GroupInfoPage* info = top<GroupInfoPage>();
        groupAvatar = info ? info->findChild<GroupChatListAvatar*>() : nullptr;
        if (!groupAvatar || !groupAvatar->isVisible() || !groupAvatar->showsPicture()) return false;
        shown = halves(groupAvatar->grab().toImage(), groupAvatar->rect());
        return reddish(shown.first) && bluish(shown.second);
    })) << "the page shows " << shown.first.name().toStdString() << " | " << shown.second.name().toStdString();
}

} // namespace
