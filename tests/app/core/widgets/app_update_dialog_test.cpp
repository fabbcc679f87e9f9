// The update dialog: what each stage shows, progress captions, forced offers and closing.
#include "app/core/widgets/shared/app_update_dialog.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/core/widgets/kit_fixture.h"

namespace {

// The smallest usual offer: not forced, no local build and no stage holder. Tests set on their
// copy only what they are about.
AppUpdateDialogArgs offer()
{
    return {.description = "Faster sync.", .versionCode = 125, .versionName = "1.4.0"};
}

TEST(AppUpdateDialogViewTest, EachStageShowsItsTitleContentAndActions)
{
    struct Case {
        const char* name;
        bool forced;
        std::optional<AppUpdateStage> stage;
        QString title;
        QString caption;
        QStringList actions;
        bool dismissible;
    };
    // The text holds a typographic apostrophe, so it is decoded from UTF-8 explicitly to compare
    // equal.
    const QString failedBody = QString::fromUtf8("The download didn’t finish. You can get the installer in your browser instead.");
    // Progress is received over total: 512 of 1024 gives 50%. A total of 0 means the size is
    // unknown and gives words instead of a number. Values outside the range are clamped, so 5000
    // of 1024 shows 100% and -20 shows 0%. Being forced removes "Later" from the offer and from
    // the failure, and only the plain offer can be dismissed.
    const Case cases[] = {
        {"offer", false, std::nullopt, "New version v1.4.0 available", "", {"Later", "Update now"}, true},
        {"forced offer", true, std::nullopt, "New version v1.4.0 available", "", {"Update now"}, false},
        {"half way", false, AppUpdateDownloading{512, 1024}, "Downloading v1.4.0", "50%", {"Cancel"}, false},
        {"unknown size", false, AppUpdateDownloading{512, 0}, "Downloading v1.4.0", "Downloading…", {"Cancel"}, false},
        {"beyond the total", false, AppUpdateDownloading{5000, 1024}, "Downloading v1.4.0", "100%", {"Cancel"}, false},
        {"below zero", false, AppUpdateDownloading{-20, 1024}, "Downloading v1.4.0", "0%", {"Cancel"}, false},
        {"installing", false, AppUpdateInstalling{}, "Installing update",
         "Halvorn will restart automatically once the update is installed.", {}, false},
        {"failed", false, AppUpdateFailed{}, "Update failed", failedBody, {"Later", "Download in browser"}, false},
        {"forced failure", true, AppUpdateFailed{}, "Update failed", failedBody, {"Download in browser"}, false},
    };
    for (const Case& c : cases) {
        AppUpdateDialogArgs args = offer();
        args.forced = c.forced;
        const AppUpdateDialogView view = appUpdateDialogView(args, c.stage);
        EXPECT_EQ(view.title, c.title) << c.name;
        EXPECT_EQ(view.caption, c.caption) << c.name;
        EXPECT_EQ(view.actions, c.actions) << c.name;
        EXPECT_EQ(view.dismissible, c.dismissible) << c.name;
        // Progress is optional; stages without a bar leave it unset, so the range is checked only
        // where there is a value.
        if (view.progress) {
            EXPECT_GE(*view.progress, 0.0) << c.name;
            EXPECT_LE(*view.progress, 1.0) << c.name;
        }
    }
}

TEST(AppUpdateDialogViewTest, BuildLineAndNotes)
{
    AppUpdateDialogArgs args = offer();
    EXPECT_EQ(appUpdateDialogView(args, std::nullopt).buildLine, "build 125");
    // With the installed build known, the line shows both ends of the update; without it, only the
    // new build.
    args.localBuild = 120;
    // A description of nothing but blanks counts as missing and is replaced by the general
    // sentence.
    args.description = "  ";
    const AppUpdateDialogView view = appUpdateDialogView(args, std::nullopt);
    EXPECT_EQ(view.buildLine, "build 120 → 125");
    EXPECT_EQ(view.notes, "This update includes various improvements and fixes.");
}

class AppUpdateDialogTest : public KitTest {
protected:
    // Opens the dialog and returns while it is still showing. closed_ turns true only when
    // showAppUpdateDialog has finished, so it tells a closed dialog from one that merely changed
    // its content. The lambda takes everything as parameters, so the coroutine does not depend on
    // the closure.
    void open(AppUpdateDialogArgs args)
    {
        auto run = [](QWidget* c, AppUpdateDialogArgs a, std::shared_ptr<bool> done) -> Task<void> {
            co_await showAppUpdateDialog(c, std::move(a));
            *done = true;
        };
        fireAndForget("test.update", run(page_, std::move(args), closed_));
    }
    // Null has two meanings: the frame has no action bar, as while installing, or no button has
    // that label. A dialog must be open.
    AppButton* button(const QString& label) const
    {
        auto* frame = qobject_cast<AppDialogFrame*>(top()->content());
        if (!frame->actionBar()) return nullptr;
        for (AppButton* b : frame->actionBar()->buttons()) {
            if (b->text() == label) return b;
        }
        return nullptr;
    }
    std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

TEST_F(AppUpdateDialogTest, AnOfferWithoutStagesClosesBeforeStarting)
{
    bool closedAtStart = false;
    AppUpdateDialogArgs args = offer();
    // Takes the flag at the moment the callback runs. Reading it after the click could not tell
    // whether the dialog closed before or after onStart.
    args.onStart = [&] { closedAtStart = *closed_; };
    open(args);
    QTest::mouseClick(button("Update now"), Qt::LeftButton);
    EXPECT_TRUE(closedAtStart);
}

TEST_F(AppUpdateDialogTest, AForcedOfferSurvivesEscAndTheBarrierAndFollowsItsStages)
{
    // The dialog gets only a pointer to this holder, so the holder has to live until the dialog is
    // closed, which the test does itself near its end.
    AppUpdateStageHolder stage;
    int starts = 0;
    int cancels = 0;
    AppUpdateDialogArgs args = offer();
    args.forced = true;
    args.stage = &stage;
    args.onStart = [&] { ++starts; };
    args.onCancel = [&] { ++cancels; };
    open(args);
    EXPECT_EQ(button("Later"), nullptr);
    // Both ways of dismissing are tried before anything has started, since a forced offer must
    // refuse them from the beginning.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(*closed_);
    QTest::mouseClick(button("Update now"), Qt::LeftButton);
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(*closed_) << "with a stage holder the dialog stays open";

    // No total is known yet, so the bar runs without a position; the next stage gives one and the
    // caption turns into 50%.
    stage.set(AppUpdateDownloading{0, 0});
    EXPECT_TRUE(top()->findChild<KitProgressBar*>()->indeterminate());
    stage.set(AppUpdateDownloading{512, 1024});
    EXPECT_EQ(top()->findChild<QLabel*>("updateCaption")->text(), "50%");
    // Cancel only reports to onCancel. Whoever owns the download decides what follows, here by
    // setting the next stage.
    QTest::mouseClick(button("Cancel"), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(*closed_) << "cancel leaves closing to the caller";
    stage.set(AppUpdateInstalling{});
    EXPECT_EQ(qobject_cast<AppDialogFrame*>(top()->content())->actionBar(), nullptr) << "installing shows no buttons";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(*closed_);
    // Only closing the layer from code ends this dialog; the flag then shows that the waiting
    // coroutine was resumed.
    top()->close();
    EXPECT_TRUE(*closed_);
}

TEST_F(AppUpdateDialogTest, ANonForcedOfferClosesOnLaterEscOrBarrier)
{
    // One round for each way out: the button, Escape, then the barrier. The flag is shared by the
    // rounds and has to be reset, or the first close would make the others pass.
    for (int how = 0; how < 3; ++how) {
        *closed_ = false;
        open(offer());
        if (how == 0) QTest::mouseClick(button("Later"), Qt::LeftButton);
        if (how == 1) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        if (how == 2) QTest::mouseClick(top(), Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_TRUE(*closed_) << how;
    }
}

} // namespace
