/*
 * Runs parseCommandLine over a table of argument lists and checks the hidden start, the link and
 * the remaining arguments: the two flags are dropped even when repeated, while the first link
 * found is reported and also stays among the arguments.
 */
#include "runner/start/command_line.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: args starts with the program path, which appArgs leaves out, and name
// labels a failure.
struct Case {
    const char* name;
    QStringList args;
    bool hidden;
    QString link;
    QStringList appArgs;
};

TEST(CommandLine, FlagsLinksAndArgumentsAsGiven)
{
    const QList<Case> cases = {
        {"none", {"Halvorn"}, false, "", {}},
        {"hidden twice and silent", {"Halvorn", "--hidden", "a", "--silent", "--hidden"}, true, "", {"a"}},
        {"flags are case-sensitive", {"Halvorn", "--Hidden"}, false, "", {"--Hidden"}},
        {"scheme link", {"Halvorn", "x", "halvorn://u/42"}, false, "halvorn://u/42", {"x", "halvorn://u/42"}},
        {"prefix in other case is no link", {"Halvorn", "HALVORN:u"}, false, "", {"HALVORN:u"}},
        {"any scheme with ://", {"Halvorn", "https://a.b/c", "halvorn:x"}, false, "https://a.b/c",
         {"https://a.b/c", "halvorn:x"}},
        {"program path is never a link", {"halvorn://self"}, false, "", {}},
        {"empty and repeated kept", {"Halvorn", "", "a", "a"}, false, "", {"", "a", "a"}},
    };
    for (const Case& c : cases) {
        const RunnerCommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.startHidden, c.hidden) << c.name;
        EXPECT_EQ(line.deepLink, c.link) << c.name;
        EXPECT_EQ(line.appArguments, c.appArgs) << c.name;
    }
}

} // namespace
