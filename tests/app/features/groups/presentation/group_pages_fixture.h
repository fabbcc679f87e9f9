#pragma once
// The group pages in a shown window with a snack host, over the conversation list's scope and a
// scripted group on the fake service: its details, members' profiles, friends, announcements
// and agent settings, changed by the routes the pages call.

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

class GroupInfoPage;

namespace groupstest {

class GroupPagesFixture : public chatlisttest::ChatListFixture {
protected:
    void SetUp() override;
    // Routes that read the fixture's members stop answering from them before they go.
    void TearDown() override;
    // A participant entry of the scripted group.
    static Json member(const std::string& id, const std::string& role, const std::string& nickname = "");
    // Serves the group, its people and lists; then starts the scope with the extra overrides.
    void serve(std::vector<ProviderOverride> extra = {});
    // Opens the information page in its sheet and waits for the details.
    GroupInfoPage* openInfo();
    DesktopModalSheet* sheet() const;
    QString sheetTitle() const;
    QWidget* sheetTop() const;
    // The snack shown on the window's page, or empty.
    QString snack() const;
    AppDialogFrame* dialog() const;
    // Types into the open input dialog (when given) and presses its button with that label.
    void answerDialog(const QString& button, std::optional<QString> text = std::nullopt);
    int detailFetches() const;

    Json group;                       // the conversation's fields
    std::map<std::string, Json> people; // user id -> profile, absent: the profile fails
    Json friends = Json::array();
    Json announcements = Json::array();
    Json agents = Json::array();
    QWidget window;
    QWidget* page = nullptr;
};

} // namespace groupstest
