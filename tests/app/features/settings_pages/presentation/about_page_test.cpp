// The about page with its ports answered by the test: "…" until the version arrives (a click
// still checks, a right click copies nothing), then the label, copied on a right click; a
// second click while a check runs starts none; the legal documents open in the interface
// language; an address that cannot open gives the warning; and a package page closed while
// it fills in stops without error.
#include "app/features/settings_pages/presentation/about_desktop.h"
#include "app/features/settings_pages/presentation/open_source_licenses_page.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/update_check_link.h"
#include "platform/async/completer.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

using testsupport::spinUntil;

namespace {

// Two of the tests build an AboutDesktop from ports(), whose lambdas record into the fixture's own
// fields, and drive it with mouse clicks; the third feeds license entries to a PackageLicensePage
// and only turns the event loop. The two completers hold back the update check and the package
// info until a test releases them, so the state before an answer can be asserted. What arrives
// through a task is awaited with spinUntil, while a click's direct effects are asserted at once.
class AboutPageTest : public KitTest {
protected:
    // Answered at the end: a page task still waiting on them would outlive the test.
    ~AboutPageTest() override
    {
        // This body runs before the completers and the KitTest base are destroyed, so a waiting
        // task can still be resumed here. The first test has completed both already, so this
        // relies on a second complete() being accepted.
        info.complete(AppPackageInfo{});
        checkDone.complete();
    }
    AboutPorts ports()
    {
        AboutPorts p;
        p.runUpdateCheck = [this](QWidget*) -> Task<void> {
            // Counted before the wait, so a started check shows in the count while it is still
            // pending.
            ++checks;
            co_await checkDone.future();
        };
        p.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return canOpen;
        };
        p.packageInfo = [this]() -> Task<AppPackageInfo> { co_return co_await info.future(); };
        p.websiteUrl = "https://site.invalid";
        p.codeHostUrl = "not a url";
        p.legalOrigin = "http://127.0.0.1:9";
        return p;
    }
    QString snack() const { return testsupport::shownSnack(window_); }
    void rightClick(QWidget* w) { QTest::mouseClick(w, Qt::RightButton, {}, w->rect().center()); }

    int checks = 0;
    Completer<void> checkDone;
    Completer<AppPackageInfo> info;
    QStringList opened;
    bool canOpen = true;
};

TEST_F(AboutPageTest, TheVersionChipChecksForUpdatesOnceAndCopiesItsLabelOnlyOnceKnown)
{
    auto* page = add(new AboutDesktop(ports()));
    EXPECT_EQ(page->versionChip()->text(), "…");
    QGuiApplication::clipboard()->setText("before");
    rightClick(page->versionChip());
    // Gives a copy that is only queued the chance to run, so that the unchanged clipboard means
    // something.
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "nothing to copy yet";
    QTest::mouseClick(page->versionChip(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    auto* link = page->findChild<UpdateCheckLink*>();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->button()->text(), "Checking for updates…");
    // The chip and the link's button are two ways into the same check, so both are tried while the
    // first one hangs on checkDone.
    QTest::mouseClick(page->versionChip(), Qt::LeftButton);
    QTest::mouseClick(link->button(), Qt::LeftButton);
    EXPECT_EQ(checks, 1) << "no second check while one runs";
    checkDone.complete();
    ASSERT_TRUE(spinUntil([&] { return !page->checking(); }));
    EXPECT_EQ(link->button()->text(), "Check for updates");

    // The empty build number is what turns into "?" in the label: "3.1.0" and "" give "v3.1.0
    // (build ?)".
    info.complete({"3.1.0", ""});
    ASSERT_TRUE(spinUntil([&] { return page->versionChip()->text() == "v3.1.0 (build ?)"; }));
    rightClick(page->versionChip());
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::clipboard()->text() == "v3.1.0 (build ?)"; }));
}

TEST_F(AboutPageTest, LinksOpenInTheInterfaceLanguageAndAnAddressThatCannotOpenWarns)
{
    auto* page = add(new AboutDesktop(ports()));
    const std::pair<const char*, QString> rows[] = {
        {"about-terms", "http://127.0.0.1:9/halvorn/legal/terms"},
        {"about-agent-terms", "http://127.0.0.1:9/halvorn/legal/agent-terms"},
        {"about-privacy", "http://127.0.0.1:9/halvorn/legal/privacy"},
        {"about-website", "https://site.invalid"},
    };
    for (const auto& [name, url] : rows) {
        QWidget* row = page->findChild<QWidget*>(name);
        ASSERT_TRUE(row) << name;
        // The event goes straight to the widget it is given, so the child under the centre is
        // looked up first, as a real click would reach it; childAt() gives null when the row has
        // no child there, and then the row itself is clicked.
        QWidget* target = row->childAt(row->rect().center());
        QTest::mouseClick(target ? target : row, Qt::LeftButton, {}, (target ? target : row)->rect().center());
        ASSERT_FALSE(opened.isEmpty()) << name;
        EXPECT_EQ(opened.last(), url) << name;
    }
    EXPECT_TRUE(snack().isEmpty());
    QWidget* code = page->findChild<QWidget*>("about-code-host");
    QWidget* target = code->childAt(code->rect().center());
    QTest::mouseClick(target ? target : code, Qt::LeftButton, {}, (target ? target : code)->rect().center());
    // The openUrl port would have answered true, so the warning comes from the address "not a url"
    // itself.
    EXPECT_EQ(snack(), "Couldn't open the link");
}

TEST_F(AboutPageTest, APackagePageClosedWhileFillingStopsQuietly)
{
    QList<LicenseEntry> entries;
    // arg() replaces both %1 marks, so entry 7 reads "License: X7" and then " Text of licence 7.".
    for (int i = 0; i < 50; ++i) entries.push_back({{"Big"}, QString("License: X%1\n Text of licence %1.").arg(i)});
    auto* page = add(new PackageLicensePage("Big", entries));
    ASSERT_TRUE(spinUntil([&] { return page->parsedEntries() >= 1; }));
    EXPECT_FALSE(page->done()) << "entry by entry";
    delete page;
    // Lets a filling step that was still queued run after the deletion, while the test can still
    // notice it.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();

    // The first three entries, X0 to X2, so two separators are expected and X2 is the last text
    // shown.
    auto* whole = add(new PackageLicensePage("Small", entries.mid(0, 3)));
    ASSERT_TRUE(spinUntil([&] { return whole->done(); }));
    EXPECT_EQ(whole->parsedEntries(), 3);
    EXPECT_EQ(whole->separators(), 2) << "between entries, none before the first";
    EXPECT_TRUE(whole->shownText().contains("License: X2"));
}

} // namespace
