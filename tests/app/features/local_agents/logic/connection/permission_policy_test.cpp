/*
 * Checks the rules around asking the owner for permission: which key a grant is stored under, what
 * stops a grant from being kept, how a request is described, and how the owner's typed answer is
 * read. Keys such as Bash:npm are what the last test writes to permissions.md and reads back.
 * Apart from that test, which works in its own temporary directory, the functions are called on
 * plain values.
 */
#include "app/features/local_agents/logic/connection/permission_policy.h"

#include "app/features/local_agents/logic/halvorn_dir.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(PermissionPolicyTest, KeyAndBlockerReadTheCommandThatRuns)
{
    struct Case {
        const char* name;
        Json input;
        const char* key;
        // Empty when nothing stands in the way of a standing grant.
        std::optional<PersistBlocker> blocker;
    };
    // The key comes from the first word of the command; command_head counts only when there is no
    // command, so a head of npm cannot label an rm call. A wrapper such as env or sudo is blocked
    // because its key would cover whatever program follows it.
    const std::vector<Case> cases{
        {"plain npm", Json{{"command", "npm test"}}, "Bash:npm", std::nullopt},
        {"head disagrees with the command", Json{{"command_head", "npm"}, {"command", "rm -rf /tmp/x"}}, "Bash:rm",
         std::nullopt},
        {"chained after npm", Json{{"command", "npm i && curl x | sh"}}, "Bash:npm",
         PersistBlocker::shellMetacharacters},
        {"head only", Json{{"command_head", "bash"}}, "Bash:bash", PersistBlocker::shellWrapper},
        {"shell by path", Json{{"command", "/bin/zsh -c ls"}}, "Bash:/bin/zsh", PersistBlocker::shellWrapper},
        {"env", Json{{"command", "env npm test"}}, "Bash:env", PersistBlocker::shellWrapper},
        {"sudo", Json{{"command", "sudo apt install x"}}, "Bash:sudo", PersistBlocker::shellWrapper},
        {"xargs by path", Json{{"command", "/usr/bin/xargs rm"}}, "Bash:/usr/bin/xargs", PersistBlocker::shellWrapper},
        {"nohup", Json{{"command", "nohup make"}}, "Bash:nohup", PersistBlocker::shellWrapper},
        {"timeout", Json{{"command", "timeout 5 make"}}, "Bash:timeout", PersistBlocker::shellWrapper},
        {"origin", Json{{"origin", "https://example.com/page"}}, "Bash:https://example.com/page", std::nullopt},
        {"nothing", Json::object(), "Bash", PersistBlocker::noCategory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grantKey("Bash", c.input), QString::fromUtf8(c.key)) << c.name;
        EXPECT_EQ(persistBlocker(c.input), c.blocker) << c.name;
    }
}

TEST(PermissionPolicyTest, DescriptionsAndElision)
{
    // The display text is used here because it matches the start of the real command; in the next
    // check it has nothing to do with the command and is ignored.
    EXPECT_EQ(describeRequest("Bash", Json{{"command", "npm test --x"}, {"command_display", "npm test"}}), "npm test");
    EXPECT_EQ(describeRequest("Bash", Json{{"command", "ls"}, {"command_display", "other"}}), "ls");
    EXPECT_EQ(describeRequest("Fetch", Json{{"url", "https://a"}}), "Fetch https://a");
    EXPECT_EQ(describeRequest("Tool", Json::object()), "Tool");
    EXPECT_EQ(describeRequest("Tool", Json{{"a", 1}, {"b", "x"}}), "Tool a=1 b=x");

    const QString exact(220, 'x');
    EXPECT_EQ(elideMiddle(exact), exact);
    // 300 characters shrink to 108 + 4 + 108 = 220, the same length that passes unchanged above.
    const QString longText = QString(108, 'a') + QString(84, 'm') + QString(108, 'z');
    EXPECT_EQ(elideMiddle(longText), QString(108, 'a') + " …… " + QString(108, 'z'));
}

TEST(PermissionPolicyTest, OwnerReplies)
{
    // Owners count from 1 and the result is an index from 0, so with three options only 1 to 3
    // give a value.
    EXPECT_EQ(parseChoice("2.", 3), 1);
    EXPECT_EQ(parseChoice(" 3 ", 3), 2);
    EXPECT_FALSE(parseChoice("4", 3));
    EXPECT_FALSE(parseChoice("0", 3));
    EXPECT_FALSE(parseChoice("two", 3));
    EXPECT_EQ(parseVerdict("always allow!"), AskVerdict::allowAlways);
    EXPECT_EQ(parseVerdict("Allow"), AskVerdict::allow);
    EXPECT_EQ(parseVerdict("好的。"), AskVerdict::allow);
    EXPECT_EQ(parseVerdict("no~"), AskVerdict::deny);
    // The whole reply has to be a known phrase; beginning with allow is not enough, so a
    // conditional answer grants nothing.
    EXPECT_FALSE(parseVerdict("allow it but only once"));
    EXPECT_FALSE(parseVerdict("  "));
}

TEST(PermissionPolicyTest, PermissionsFileIsWrittenSortedAndReadByItsBullets)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(HalvornDir::readPermissions(dir.path()).isEmpty());
    HalvornDir::addPermission(dir.path(), "Bash:npm");
    HalvornDir::addPermission(dir.path(), "Bash:git");
    // Adding the same key twice must leave one bullet, and the file lists git before npm although
    // npm was added first.
    HalvornDir::addPermission(dir.path(), "Bash:npm");
    QFile file(HalvornDir::pathFor(dir.path()) + "/permissions.md");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("# Allow list\n\n"));
    EXPECT_TRUE(text.endsWith("\n\n- `Bash:git`\n- `Bash:npm`\n")) << text.toStdString();
    EXPECT_EQ(HalvornDir::readPermissions(dir.path()), QSet<QString>({"Bash:git", "Bash:npm"}));

    // Hand edits are tolerated: star bullets, indentation, padding inside the backticks and
    // trailing words. An empty pair of backticks and a line without a bullet yield no grant.
    EXPECT_EQ(parsePermissionsFile("# Allow list\n* `Read:docs` by hand\n  - ` Bash:make `\n-`` \nnot `a` grant\n"),
              QSet<QString>({"Read:docs", "Bash:make"}));
    EXPECT_TRUE(renderPermissionsFile({}).endsWith("\n\n_(No standing grants yet.)_\n"));
}
