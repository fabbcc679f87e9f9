// What the friend requests show of the local chat service's demo: a stranger with a bio who
// asked Ada to be friends, a request from someone Ada has blocked, which her client hides, and
// the account that reviews connector projects; and friends of Ada whose names show the contacts
// tab's index letters: both cases of Latin, Chinese in both scripts, a digit and an accent first,
// one under a remark and one with a bio.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/local_service_parts.h"

namespace testsupport {

using namespace localservice;

namespace {

const std::string kConnectorReviewUserId = "usr_01HALVRNC0NNECT0RREV1EW000";

} // namespace

void LocalChatService::seedFriendsDemo()
{
    if (!options_.demo || state_.contains("friends_demo")) return;
    const std::optional<QString> ada = userIdByPhone(kDemoPhoneA);
    if (!ada) return;
    const int64_t now = Clock::current().nowMs();
    const QString hana = createUser(QStringLiteral("+15550100011"), QStringLiteral("hana@demo.invalid"), QStringLiteral("Hana Demo"));
    user(hana)["bio"] = "Met you at the release party.";
    const QString ivo = createUser(QStringLiteral("+15550100012"), QStringLiteral("ivo@demo.invalid"), QStringLiteral("Ivo Demo"));
    QStringList blocked = idsOf(state_["blocks"].value(ada->toStdString(), Json::array()));
    if (!blocked.contains(ivo)) blocked << ivo;
    state_["blocks"][ada->toStdString()] = idArray(blocked);
    for (const auto& [from, greeting, ago] : {std::tuple{hana, "Hi Ada, it's Hana from the party!", 2 * 3'600'000LL},
                                              std::tuple{ivo, "Please add me back", 3'600'000LL}}) {
        state_["requests"].push_back({{"id", nextId("fr").toStdString()},
                                      {"from_user_id", from.toStdString()},
                                      {"to_user_id", ada->toStdString()},
                                      {"greeting", greeting},
                                      {"status", "pending"},
                                      {"created_at", isoTime(now - ago)}});
    }
    // The account that reviews connector projects, as the client knows it, so "Add contact" for
    // it shows a profile.
    const QString made = createUser(QString(), QString(), QStringLiteral("Connector Review"));
    Json account = user(made);
    state_["users"].erase(made.toStdString());
    account["id"] = kConnectorReviewUserId;
    account["username"] = kConnectorReviewUserId;
    state_["users"][kConnectorReviewUserId] = account;
    state_["friends_demo"] = true;
    changed();
}

void LocalChatService::seedContactsDemo()
{
    if (!options_.demo || state_.contains("contacts_demo")) return;
    const std::optional<QString> ada = userIdByPhone(kDemoPhoneA);
    if (!ada) return;
    struct DemoFriend {
        const char* phone;
        const char* name;
        const char* remark;
        const char* bio;
    };
    const DemoFriend friends[] = {
        {"+15550100021", "bob lee", "", ""},
        {"+15550100022", "Alice Park", "Mom", ""},
        {"+15550100023", "张三", "", ""},
        {"+15550100024", "張偉", "", ""},
        {"+15550100025", "李雷", "", ""},
        {"+15550100026", "Li Na", "", ""},
        {"+15550100027", "1st Mate", "", ""},
        {"+15550100028", "Émile Roux", "", "Plays the cello on weekends"},
    };
    for (const DemoFriend& f : friends) {
        const QString id = createUser(QString::fromLatin1(f.phone), QString(), QString::fromUtf8(f.name));
        user(id)["bio"] = f.bio;
        befriend(*ada, id);
        if (*f.remark) state_["remarks"][ada->toStdString()][id.toStdString()] = f.remark;
    }
    if (options_.demoFriends > 0) seedManyFriends(*ada, options_.demoFriends);
    state_["contacts_demo"] = true;
    changed();
}

// Friends in Chinese, Latin with and without accents, and names starting with a digit; a fifth
// with a bio. Ada's list is written once: befriend() one by one would copy it each time.
void LocalChatService::seedManyFriends(const QString& owner, int count)
{
    static const QStringList surnames{"王", "李", "刘", "陈", "杨", "黄", "周", "吴"};
    static const QString given = QStringLiteral("伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀");
    static const QStringList latin{"Anna", "bruno", "Chloé", "Dmitri", "Elif", "Farah", "Gus", "Hugo", "Ines", "Jonas",
                                   "Kai", "Lena", "Mio", "Nadia", "Oskar", "Pia", "Quentin", "Rosa", "Sven", "Tomás",
                                   "Uma", "Vera", "Wim", "Xena", "Yusuf", "Zoë"};
    QStringList mine = idsOf(state_["friends"].value(owner.toStdString(), Json::array()));
    for (int i = 0; i < count; ++i) {
        QString name;
        switch (i % 5) {
        case 0:
        case 1: name = surnames[i % surnames.size()] + given[(i / 8) % given.size()] + given[(i / 144) % given.size()]; break;
        case 4: name = QStringLiteral("%1 Crew %2").arg(i % 10).arg(i); break;
        default: name = latin[(i / 5) % latin.size()] + QStringLiteral(" %1").arg(i); break;
        }
        const QString id = createUser(QString(), QString(), name);
        if (i % 5 == 2) user(id)["bio"] = QStringLiteral("Friend number %1").arg(i).toStdString();
        state_["friends"][id.toStdString()] = idArray({owner});
        mine << id;
    }
    state_["friends"][owner.toStdString()] = idArray(mine);
}

} // namespace testsupport
