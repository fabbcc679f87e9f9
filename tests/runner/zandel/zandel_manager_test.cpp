// The mini-app windows' rules and their manager: which addresses a window keeps, where its
// downloads go, the title bar's geometry, and the manager's sequences on stand-in windows.
#include "runner/web_engine/zandel/zandel_rules.h"
#include "runner/web_engine/zandel/zandel_window_manager.h"

#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Checks the mini-app windows in two layers: the rule functions by tables of inputs and expected
// results, and ZandelWindowManager through a fixture. The fixture gives the manager a factory that
// makes StandInWindow objects and a callback that collects its reports. Method calls go in through
// handle(), while activation and closing by the user are signalled directly on the manager. The
// outcome is read from the reports, the manager's hosts, what each window was asked to do, and a
// list of destroyed keys that outlives the windows.
TEST(ZandelRules, HostsSchemesAndWhatAWindowKeeps)
{
    struct Case {
        const char* url;
        const char* host;
        const char* scheme;
        bool navigates;
        bool downloads;
    };
    const QString own = QStringLiteral("notes.apps.test");
    // The window's own host must match exactly: a subdomain, the parent domain and a host with
    // user info in front are all refused. Case and port don't count, so NOTES.apps.test:8443 reads
    // as notes.apps.test. A blob address takes its host from the address inside it. about:blank is
    // the one row where the two answers differ: it may be navigated to but not downloaded.
    const Case cases[] = {
        {"https://notes.apps.test/a", "notes.apps.test", "https", true, true},
        {"http://NOTES.apps.test:8443/b?x#y", "notes.apps.test", "http", true, true},
        {"https://sub.notes.apps.test/", "sub.notes.apps.test", "https", false, false},
        {"https://apps.test/", "apps.test", "https", false, false},
        {"https://other.test/", "other.test", "https", false, false},
        {"https://user@notes.apps.test/", "user@notes.apps.test", "https", false, false},
        {"mailto:a@b.test", "", "mailto", false, false},
        {"about:blank", "", "about", true, false},
        {"data:text/plain,hi", "", "data", true, true},
        {"blob:https://notes.apps.test/1234", "notes.apps.test", "blob", true, true},
        {"file:///etc/passwd", "", "file", false, false},
        {"notes.apps.test", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(zandelUrlHost(c.url), c.host);
        EXPECT_EQ(zandelUrlScheme(c.url), c.scheme);
        EXPECT_EQ(zandelNavigationAllowed(c.url, own), c.navigates);
        EXPECT_EQ(zandelDownloadAllowed(c.url, own), c.downloads);
    }
}

// A certificate the system does not trust passes only as the pinned one, on a mini-app host.
TEST(ZandelRules, OnlyThePinnedCertificateOnAMiniAppHostGetsPastACertificateError)
{
    const QByteArray pinned = testsupport::TestCertificates::generate({"*.apps.demo.invalid"}).server.toDer();
    // Generated for the same name as the pinned one, so a refusal of this certificate comes from
    // its bytes and not from its name.
    const QByteArray other = testsupport::TestCertificates::generate({"*.apps.demo.invalid"}).server.toDer();
    const QString pin = QString::fromLatin1(QCryptographicHash::hash(pinned, QCryptographicHash::Sha256).toHex());
    QString colons = pin.toUpper();
    // Working from the end keeps the positions still to come unshifted. The 64 hex digits get a
    // colon at 62, 60 and so on down to 2, which makes 31 colons and none in front.
    for (qsizetype i = colons.size() - 2; i > 0; i -= 2) colons.insert(i, u':');
    struct Case {
        const char* host;
        QByteArray leaf;
        QString pin;
        const char* domain;
        bool accepted;
    };
    // An empty pin, an empty domain or an empty certificate each refuse on their own, even with
    // the rest right. The refused hosts are near misses: "boardapps.demo.invalid" would pass a
    // suffix test that forgot the dot, and "board.apps.demo.invalid.evil.test" would pass a search
    // for the name anywhere in the host. The bare apps.demo.invalid is refused too, as a label
    // must stand before it.
    const Case cases[] = {
        {"board.apps.demo.invalid", pinned, pin, "demo.invalid", true},
        {"Board.Apps.Demo.Invalid", pinned, colons, "DEMO.invalid", true},
        {"board.apps.demo.invalid", other, pin, "demo.invalid", false},
        {"board.apps.demo.invalid", pinned, QString(), "demo.invalid", false},
        {"board.apps.demo.invalid", pinned, pin, "", false},
        {"board.apps.demo.invalid", QByteArray(), pin, "demo.invalid", false},
        {"example.org", pinned, pin, "demo.invalid", false},
        {"apps.demo.invalid", pinned, pin, "demo.invalid", false},
        {"board.demo.invalid", pinned, pin, "demo.invalid", false},
        {"board.apps.demo.invalid.evil.test", pinned, pin, "demo.invalid", false},
        {"boardapps.demo.invalid", pinned, pin, "demo.invalid", false},
        {"127.0.0.1", pinned, pin, "demo.invalid", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " pin " + c.pin.left(8).toStdString() + " domain " + c.domain);
        EXPECT_EQ(zandelPinnedCertificateAccepted(c.host, c.leaf, c.pin, c.domain), c.accepted);
    }
}

TEST(ZandelRules, DownloadNamesAreCleanedCappedAndNeverTakeAnExistingFile)
{
    EXPECT_EQ(zandelCleanDownloadName("report:final?.pdf"), "reportfinal.pdf");
    // Forbidden characters are dropped, not replaced, and the control character \x01 goes with
    // them.
    EXPECT_EQ(zandelCleanDownloadName("a\"b*c/d<e>f\\g|h\x01.txt"), "abcdefgh.txt");
    // When cleaning leaves nothing, the name falls back to the same word as for an empty name.
    EXPECT_EQ(zandelCleanDownloadName("?:*"), "download");
    EXPECT_EQ(zandelCleanDownloadName(""), "download");
    const QString hundred = QString(90, u'x') + QStringLiteral("0123456789");
    // The cut takes characters from the front: of 90 x's and 10 digits, 70 x's and the digits
    // stay. For a real file name this keeps the extension.
    EXPECT_EQ(zandelCleanDownloadName(hundred), hundred.right(80));

    testsupport::TempDir tmp;
    const QString folder = tmp.file("Halvorn/zandel");
    const QString first = zandelReserveDownloadFile(folder, 42, "report:final?.pdf");
    // Gets another name because the first call already left a file behind, which is why both are
    // checked to exist below. The number goes before the extension, or at the end for a name
    // without one.
    const QString second = zandelReserveDownloadFile(folder, 42, "report:final?.pdf");
    const QString bare = zandelReserveDownloadFile(folder, 42, "");
    const QString bareAgain = zandelReserveDownloadFile(folder, 42, "");
    EXPECT_EQ(QFileInfo(first).fileName(), "42_reportfinal.pdf");
    EXPECT_EQ(QFileInfo(second).fileName(), "42_reportfinal (1).pdf") << "the same name in the same millisecond";
    EXPECT_EQ(QFileInfo(bare).fileName(), "42_download");
    EXPECT_EQ(QFileInfo(bareAgain).fileName(), "42_download (1)");
    EXPECT_TRUE(QFileInfo::exists(first) && QFileInfo::exists(second));
    QFile blocker(tmp.file("a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Failure is told by an empty string, so a caller must check the result before writing to it.
    EXPECT_EQ(zandelReserveDownloadFile(tmp.file("a-file/below"), 1, "x"), QString())
        << "no folder can be made under a file";
}

TEST(ZandelRules, TheTitleBarsButtonsAndTitleGroup)
{
    struct Case {
        const char* label;
        int width;
        double scale;
        bool discuss;
        int titleWidth;
        bool icon;
        int height, button, margin, groupX, titleLimit;
    };
    // groupX is where the icon and title begin, titleLimit where the text must end. At width 600 a
    // title of 500 would be centred at 50 and end at 550, past 600 - 80 = 520. Ending it at 520
    // would start it at 20, under the left buttons, so it starts at 8 + 36 + 36 + 6 = 86. The
    // forward button begins at 600 - 8 - 72 = 520, so the text stops at 514.
    const Case cases[] = {
        // Centred: (1024 - 100) / 2.
        {"short title", 1024, 1.0, false, 100, false, 40, 36, 8, 462, 562},
        // An icon of 16 and a gap of 6 join the group.
        {"with an icon", 1024, 1.0, false, 100, true, 40, 36, 8, 451, 573},
        {"scale 1.5", 1024, 1.5, false, 100, false, 60, 54, 12, 462, 562},
        // Passing W - 80 moves it left; the text stops 6 before the forward button.
        {"long title", 600, 1.0, false, 500, false, 40, 36, 8, 86, 514},
        // With discuss the right limit is W - 116 and the text stops before discuss.
        {"long title, discuss", 600, 1.0, true, 500, false, 40, 36, 8, 86, 478},
        // Never left of page forward's end + 6.
        {"wider than the room", 300, 1.0, false, 900, false, 40, 36, 8, 86, 214},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ZandelTitleBarGeometry g = zandelTitleBarGeometry(c.width, c.scale, c.discuss, c.titleWidth, c.icon);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.button, c.button);
        EXPECT_EQ(g.margin, c.margin);
        EXPECT_EQ(g.reload, QRect(c.width - c.margin - c.button, 0, c.button, c.height));
        // QRect::right() is the last column inside the rectangle, so one is added to show that the
        // buttons touch without a gap.
        EXPECT_EQ(g.forward.right() + 1, g.reload.left());
        EXPECT_EQ(g.discuss.isEmpty(), !c.discuss);
        EXPECT_EQ(g.back.left(), c.margin);
        EXPECT_EQ(g.pageForward.left(), c.margin + c.button);
        EXPECT_EQ(g.groupX, c.groupX);
        EXPECT_EQ(g.titleLimit, c.titleLimit);
    }
}

// A window that records what the manager asked of it.
struct StandInWindow : ZandelWindowBase {
    QString key;
    std::vector<ZandelOpenArgs> applied;
    int raised = 0;
    // Belongs to the fixture, not to the window, because a test looks at it after the window is
    // gone.
    std::vector<QString>* destroyed;
    StandInWindow(QString k, std::vector<QString>* d) : key(std::move(k)), destroyed(d) {}
    ~StandInWindow() override { destroyed->push_back(key); }
    void apply(const ZandelOpenArgs& args) override { applied.push_back(args); }
    void bringToFront() override { ++raised; }
    // Empty until the first apply, then the address from the newest arguments, so a retargeted
    // window answers with its new one.
    QString launchUrl() const override { return applied.empty() ? QString() : applied.back().url; }
};

struct ZandelManagerTest : ::testing::Test {
    // Must stay declared before manager: the windows the manager still holds write their keys here
    // as they are destroyed with it.
    std::vector<QString> destroyed;
    std::vector<QVariantMap> reports;
    ZandelWindowManager manager{[this](const QString& key, ZandelWindowManager&) {
                                    return std::make_unique<StandInWindow>(key, &destroyed);
                                },
                                [this](const QVariantMap& r) { reports.push_back(r); }};

    MethodReply call(const QString& method, const QVariant& args = {}) { return manager.handle({method, args}); }
    void open(const QString& url, QVariantMap more = {})
    {
        // Overwrites a url in the extra arguments, so the first parameter decides.
        more.insert("url", url);
        call("open", more);
    }
    // The cast holds because the factory above makes nothing but StandInWindow.
    StandInWindow* window(const QString& key) { return static_cast<StandInWindow*>(manager.window(key)); }
    QStringList lastHosts() const
    {
        QStringList hosts;
        // Needs at least one report, as back() on an empty vector is undefined.
        for (const QVariant& h : reports.back().value("hosts").toList()) hosts << h.toString();
        return hosts;
    }
    QVariant lastFocused() const { return reports.back().value("focused"); }
};

TEST_F(ZandelManagerTest, OneWindowPerHostKnownHostsRaiseOrRetargetAndTheSeventhClosesTheOldest)
{
    open("https://Notes.apps.test/", {{"host", "NOTES.apps.test"}, {"title", "Notes"}});
    open("https://notes.apps.test/", {{"host", "notes.apps.test"}, {"title", "Other"}, {"dark", true}, {"token", "t2"}});
    ASSERT_EQ(manager.hosts(), QStringList{"notes.apps.test"});
    StandInWindow* notes = window("notes.apps.test");
    // The two addresses differ just in the case of the host, so the window is found by the
    // lower-case host while the address is compared as it was given.
    ASSERT_EQ(notes->applied.size(), 2u) << "a different url applies everything";
    open("https://notes.apps.test/", {{"title", "Ignored"}, {"dark", false}});
    EXPECT_EQ(notes->applied.size(), 2u) << "the same url only raises";
    // One raise after three opens: neither making the window nor retargeting it calls
    // bringToFront.
    EXPECT_EQ(notes->raised, 1);
    EXPECT_TRUE(notes->applied.back().dark);
    EXPECT_EQ(reports.size(), 3u) << "every open that did something reports";
    open("https://notes.apps.test./");
    EXPECT_EQ(manager.hosts().size(), 2) << "a trailing dot is another host";

    for (const char* h : {"b.test", "c.test", "d.test", "e.test"}) open(QStringLiteral("https://%1/").arg(h));
    EXPECT_EQ(manager.hosts().size(), 6);
    manager.windowActivated("notes.apps.test"); // used again: no longer the oldest
    // Six windows are open, and after the activation the least recently used is the one with the
    // trailing dot, so that one makes room for the seventh.
    open("https://g.test/");
    EXPECT_EQ(lastHosts(), (QStringList{"b.test", "c.test", "d.test", "e.test", "g.test", "notes.apps.test"}))
        << "the oldest closed, hosts in ascending order";
    EXPECT_EQ(lastFocused().toString(), "g.test");
    EXPECT_EQ(destroyed, std::vector<QString>{"notes.apps.test."});
}

TEST_F(ZandelManagerTest, CallsThatDoNothingAnswerAndReportNothing)
{
    EXPECT_EQ(call("open", QVariantList{"https://a.test/"}).code, "BAD_ARGS");
    EXPECT_EQ(call("open", QVariantList{"https://a.test/"}).message, "expected map");
    open("");
    call("close", QVariantMap{{"host", "nobody.test"}});
    call("close", QStringLiteral("a.test"));
    call("closeAll");
    // Covers the malformed open, the empty address, the unknown host, the close with a string for
    // a map, and closeAll with nothing open.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(manager.hosts().isEmpty());
    EXPECT_EQ(call("refresh").kind, MethodReply::Kind::notImplemented);
    EXPECT_EQ(call("closeAll").kind, MethodReply::Kind::success);

    // Values of the wrong type leave their defaults and do not stop the open. The type itself has
    // to be checked: QVariant would convert the string "yes" to true and the text to a non-empty
    // byte array.
    open("https://a.test/", {{"mark", QStringLiteral("not bytes")}, {"micLabels", QVariantList{"x"}}, {"canDiscuss", "yes"}});
    ASSERT_TRUE(window("a.test"));
    EXPECT_TRUE(window("a.test")->applied.back().mark.isEmpty());
    EXPECT_TRUE(window("a.test")->applied.back().micLabels.isEmpty());
    EXPECT_FALSE(window("a.test")->applied.back().canDiscuss);
}

TEST_F(ZandelManagerTest, ClosingByCallByTheUserAndAll)
{
    for (const char* h : {"a.test", "b.test", "c.test"}) open(QStringLiteral("https://%1/").arg(h));
    call("close", QVariantMap{{"host", "B.TEST"}});
    EXPECT_EQ(lastHosts(), (QStringList{"a.test", "c.test"}));
    EXPECT_EQ(destroyed, std::vector<QString>{"b.test"});

    // The user closes the focused one: kept until the next call, then gone.
    manager.windowClosedByUser("c.test");
    EXPECT_EQ(lastHosts(), QStringList{"a.test"});
    // c.test was opened last and had the focus. Its closing leaves no focused window; the focus is
    // not passed on to a.test.
    EXPECT_FALSE(lastFocused().isValid());
    // The notice can come from within the window's own close handling, where deleting it would
    // pull the object from under running code. The next call to the manager clears it away.
    EXPECT_EQ(destroyed.size(), 1u) << "not deleted inside its own close";
    open("https://d.test/");
    EXPECT_EQ(destroyed, (std::vector<QString>{"b.test", "c.test"}));

    const std::size_t before = reports.size();
    call("closeAll");
    // a.test and d.test are both open here, so a report per window would have added two.
    EXPECT_EQ(reports.size(), before + 1) << "one report for all";
    EXPECT_TRUE(lastHosts().isEmpty());
    EXPECT_FALSE(lastFocused().isValid());
}

} // namespace
