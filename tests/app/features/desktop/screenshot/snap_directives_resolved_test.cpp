// The screenshot actions joined with the friends list, and what the overlay is sent: only the
// actions with a contact, under the contact's remark or name; all of them while the list first
// loads; the 18 texts of the active catalogue.
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/desktop/screenshot/logic/snap_directives_resolved.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The friends list as the service's answer leaves it.
class ScriptedFriends : public FriendsNotifier {
public:
    // The null collaborators are never used here. Until answer() is called the notifier stays in
    // its first loading state, which the first test relies on.
    ScriptedFriends() : FriendsNotifier(nullptr, nullptr, {}) {}
    void answer(FriendList list) { setState(AsyncValue<FriendList>::data(std::move(list))); }
};

// The type defaults to an agent, so a row that should be left out has to say "human".
Friendship contact(const QString& id, const QString& name, const QString& remark, const QString& type = "agent")
{
    Friendship f;
    f.id = id;
    f.name = name;
    f.remark = remark;
    f.type = type;
    return f;
}

class SnapResolvedTest : public ::testing::Test {
protected:
    // The three actions are added before any friends answer and keep this order, so rows[0],
    // rows[1] and rows[2] below are Fix, Gone and Ask. No contact is ever supplied for agt_gone.
    SnapResolvedTest()
    {
        auto d = scope.read(snapDirectivesProvider.notifier);
        d->add("Fix", "agt_a", "why?");
        d->add("Gone", "agt_gone", "");
        d->add("Ask", "agt_b", "");
    }
    // Flattens each overlay entry to "name@agent", so one list comparison checks the filtering,
    // the order and the shown contact name. Nothing after the @ means that the contact name is
    // empty.
    QStringList toolbar()
    {
        QStringList out;
        for (const QVariant& v : snapOverlayDirectives(scope.read(resolvedSnapDirectivesProvider))) {
            const QVariantMap m = v.toMap();
            out << m.value("name").toString() + "@" + m.value("agent").toString();
        }
        return out;
    }

    testsupport::TempDir dir;
    std::shared_ptr<ScriptedFriends> friends = std::make_shared<ScriptedFriends>();
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("prefs.json"))),
        friendsProvider.overrideWith([this](Ref&) { return friends; }),
    }};
};

TEST_F(SnapResolvedTest, WhileTheFriendsListFirstLoadsEveryActionCountsAsValid)
{
    // No answer has arrived, so each action gets a placeholder contact that carries the action's
    // agent id and no name. That is why the toolbar entries end in a bare @, and why Gone is still
    // among them.
    const QList<ResolvedSnapDirective> rows = scope.read(resolvedSnapDirectivesProvider);
    ASSERT_EQ(rows.size(), 3);
    for (const ResolvedSnapDirective& r : rows) {
        EXPECT_TRUE(r.valid()) << r.directive.name.toStdString();
        EXPECT_EQ(r.contact->id, r.directive.agentId);
    }
    EXPECT_EQ(toolbar(), (QStringList{"Fix@", "Gone@", "Ask@"}));
}

TEST_F(SnapResolvedTest, OnceKnownOnlyActionsWithAContactReachTheToolbarUnderItsRemarkOrName)
{
    friends->answer({contact("agt_a", "Ada's agent", "Helper"), contact("agt_b", "Bot", ""), contact("u1", "Ben", "", "human")});
    const QList<ResolvedSnapDirective> rows = scope.read(resolvedSnapDirectivesProvider);
    ASSERT_EQ(rows.size(), 3);
    // The joined list keeps the action whose contact is missing and marks it invalid. Dropping it
    // happens later, in snapOverlayDirectives, so three rows become two toolbar entries.
    EXPECT_FALSE(rows[1].valid());
    EXPECT_EQ(rows[1].agentName, "");
    // agt_a has both a name and a remark, and the remark "Helper" wins. agt_b has an empty remark,
    // so its name "Bot" is used.
    EXPECT_EQ(toolbar(), (QStringList{"Fix@Helper", "Ask@Bot"}));
    const QVariantMap first = snapOverlayDirectives(rows)[0].toMap();
    // Comparing the whole map also fails on an extra key. The caption is the third argument given
    // to add().
    EXPECT_EQ(first, (QVariantMap{{"id", rows[0].directive.id}, {"name", "Fix"}, {"agent", "Helper"}, {"caption", "why?"}}));

    // The editor offers the agents only, by display name.
    friends->answer({contact("agt_z", "zed", ""), contact("agt_b", "Bot", ""), contact("agt_a", "x", "Amy"), contact("u1", "Al", "", "human")});
    // The answer arrives as zed, Bot, Amy, Al. The human Al is dropped and the rest come back
    // sorted by display name, where agt_a sorts under its remark "Amy" and not its name "x".
    QStringList agents;
    for (const Friendship& f : snapAgentContacts(scope)) agents << f.displayName();
    EXPECT_EQ(agents, (QStringList{"Amy", "Bot", "zed"}));
}

TEST(SnapOverlayLabelsTest, EighteenTextsFromTheCatalogueWithThePlusBeforeAdd)
{
    // Running a second language shows that the texts come from the catalogue passed in and not
    // from fixed English strings.
    for (const char* tag : {"en", "es"}) {
        const AppLocalizations& l = lookupAppLocalizations(AppLocale{tag, {}, {}});
        const QVariantMap labels = snapOverlayLabels(l);
        // The size check and the 18 distinct keys below work together: a missing key reads as an
        // empty text and fails, and an additional one changes the count.
        EXPECT_EQ(labels.size(), 18) << tag;
        for (const QString key : {"labelPen", "labelRect", "labelArrow", "labelPenRed", "labelPenWhite", "labelPenMask", "labelUndo",
                                  "labelCopy", "labelSave", "labelSendTo", "labelSendToCurrent", "labelCancel", "labelMore",
                                  "labelManage", "labelAddDirective", "labelSendPrefix", "labelSelfHint", "labelSelfHintKey"})
            EXPECT_FALSE(labels.value(key).toString().isEmpty()) << tag << " " << key.toStdString();
        // The plus sign is put in front by snapOverlayLabels. The catalogue text itself does not
        // contain it.
        EXPECT_EQ(labels.value("labelAddDirective").toString(), QStringLiteral("＋ ") + l.screenshotDirectiveAdd());
        EXPECT_EQ(labels.value("labelSave").toString(), l.commonSave());
    }
    EXPECT_EQ(snapOverlayLabels(lookupAppLocalizations(AppLocale{"en", {}, {}})).value("labelSendToCurrent"), "Add to this chat");
}

} // namespace
