// The storage page on real folders: "Calculating..." until both sizes are in, the cache
// without the download folder inside it, and a clear-all that fails whole (the temporary
// folder is no folder) shows "Couldn't clear the cache: …" and gives the button back.
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/features/settings_pages/presentation/storage_management_desktop.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLabel>

using testsupport::spinUntil;

namespace {

// The tests lay real files in a temporary folder, build a provider scope over it with
// scopeRootedAt(), and let the page measure and clear through the real services. The files have to
// be written before the page is constructed, because measuring starts there. Sizes and the
// clean-up's outcome arrive later, so each test waits for cacheBytes() before it relies on the
// labels or on an enabled clear button.
class StoragePageTest : public KitTest {
protected:
    void write(const QString& path, int64_t size)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    std::unique_ptr<ProviderContainer> scopeRootedAt(const QString& root)
    {
        // The download folder stays at tmp/downloads whatever root is given. The download service
        // and the clean-up's keep list get the same path, which is how the cache size can leave
        // that folder out. The lambdas hold their own copy, since they are called after this
        // method has returned.
        const QString downloads = dir.file("tmp/downloads");
        auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.json"));
        auto service = std::make_shared<DownloadService>(prefs, DownloadService::Fetch{}, [downloads] { return downloads; });
        auto cleanup = std::make_shared<CacheCleanupService>(root, [downloads] { return CacheKeep{.folders = {downloads}}; });
        return std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferenceStoreProvider.overrideWithValue(prefs), downloadServiceProvider.overrideWithValue(service),
            cacheCleanupServiceProvider.overrideWithValue(cleanup)});
    }
    // Looks only in the action bars of visible dialogs, so the page's own clear button is never
    // returned. It gives null instead of failing when nothing matches, so that a caller can poll
    // it until the dialog is up.
    AppButton* dialogButton(const QString& label) const
    {
        for (auto* dialog : window_.findChildren<AppDialogFrame*>())
            if (dialog->isVisible() && dialog->actionBar())
                for (AppButton* b : dialog->actionBar()->buttons())
                    if (b->text() == label) return b;
        return nullptr;
    }
    QString snack() const { return testsupport::shownSnack(window_); }
    testsupport::TempDir dir;
};

TEST_F(StoragePageTest, MeasuresBothFoldersWithoutCountingTheDownloadFolderTwice)
{
    // 1536 / 1024 is the 1.5 KB expected for the cache, and 102,400 / 1024 the 100 KB for
    // downloads. Counting the nested folder in both would make the cache 103,936 bytes, or 101.5
    // KB.
    write(dir.file("tmp/a.bin"), 1536);
    write(dir.file("tmp/downloads/b.bin"), 102'400);
    auto scope = scopeRootedAt(dir.file("tmp"));
    auto* page = new StorageManagementDesktop(*scope);
    // Both sizes land together; a measurement that finished before the page returned has no
    // "Calculating..." left to see.
    if (!page->cacheBytes().has_value()) {
        EXPECT_EQ(page->cacheValue()->text(), "Calculating...");
        EXPECT_EQ(page->downloadsValue()->text(), "Calculating...");
        EXPECT_FALSE(page->clearButton()->isEnabled()) << "not while measuring";
    }
    add(page);
    ASSERT_TRUE(spinUntil([&] { return page->cacheBytes().has_value(); }));
    EXPECT_EQ(page->cacheValue()->text(), "1.5 KB");
    EXPECT_EQ(page->downloadsValue()->text(), "100 KB");
    EXPECT_TRUE(page->clearButton()->isEnabled());
}

TEST_F(StoragePageTest, AClearAllThatFailsWholeSaysWhyAndGivesTheButtonBack)
{
    // A plain file takes the place of the cache root, so measuring still ends but clearing has no
    // folder to work on.
    write(dir.file("not-a-folder"), 10);
    auto scope = scopeRootedAt(dir.file("not-a-folder"));
    auto* page = add(new StorageManagementDesktop(*scope));
    // The click needs the measuring to be over, because the button is disabled until then and
    // would ignore it.
    ASSERT_TRUE(spinUntil([&] { return page->cacheBytes().has_value(); }));
    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    AppButton* confirm = nullptr;
    // The assignment inside the condition keeps the button that ended the wait for the click
    // below.
    ASSERT_TRUE(spinUntil([&] { return (confirm = dialogButton("Clear")) != nullptr; }));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return snack().startsWith("Couldn't clear the cache: "); })) << snack().toStdString();
    // Read right after the message appears, with no further wait, so the page has to be free again
    // by the time it reports the failure.
    EXPECT_FALSE(page->busy());
    EXPECT_TRUE(page->clearButton()->isEnabled());
}

} // namespace
