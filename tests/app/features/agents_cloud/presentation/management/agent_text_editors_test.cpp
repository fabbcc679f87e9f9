// The agent's two text editors and its small views: the bio is sent trimmed, the behaviour as
// typed, each within its limit; a failed save leaves the editor open; the QR card and the
// mobile rows.
#include "app/features/agents_cloud/presentation/management/agent_text_editors.h"

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/markdown_editor.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/core/widgets/shared/qr_card.h"
#include "app/features/agents_cloud/presentation/management/agent_mobile_rows.h"
#include "app/features/agents_cloud/presentation/management/agent_qr_card.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/features/agents_cloud/presentation/management/agent_manage_fixture.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Runs the bio and behaviour editors against a fake service and checks what each one sends, hands
// to its callback and shows when done. A test builds an editor with a callback that appends to the
// shared saved list, and push() opens it in a modal sheet; typing and saving then go through the
// editor's own sheet(). The fixture's sheet() is the other signal, since it turns null once a save
// has closed the modal. The QR card, the info rows and the update card are built directly, without
// push().
class AgentTextEditorsTest : public AgentManageFixture {
protected:
    // Opens the editor without waiting for it to close, because the awaited task lasts as long as
    // the sub page does. It returns the same pointer, so a test can chain construction and
    // opening. The result of the wait is not checked here, so a sheet that fails to open shows up
    // in the test's own assertions.
    template <typename Page> Page* push(Page* editor, const QString& title)
    {
        // The coroutine takes its values as parameters, not captures: parameters are copied into
        // the coroutine frame, while the lambda object is gone at the end of this statement and
        // captures would dangle.
        fireAndForget("test.editor", [](QPointer<QWidget> where, QWidget* p, QString t) -> Task<void> {
            auto pushed = pushModalSubPage(where, p, t);
            co_await std::move(pushed);
        }(page, editor, title));
        spinUntil([&] { return sheet() != nullptr; });
        // Lets the new page finish its pending work before a test types into it.
        settle();
        return editor;
    }
    QStringList saved;
};

TEST_F(AgentTextEditorsTest, TheBioIsSentTrimmedAndTheEditorClosesAfterASave)
{
    // The answers are used in order: the first save fails and the second succeeds.
    fake.rest("PATCH", "/agents/agt_1").replies({FakeResponse::error(50000, "down"), FakeResponse::ok()});
    auto* editor = push(new AgentBioEditorPage(*scope, "agt_1", "Old", [this](const QString& t) { saved << t; }), "Bio");
    EXPECT_FALSE(editor->sheet()->canCommit()) << "nothing changed yet";
    editor->sheet()->editor()->setPlainText("  Plans trips.  ");
    editor->sheet()->save();
    // The save runs asynchronously, so the checks below wait until the editor no longer reports
    // one under way.
    ASSERT_TRUE(spinUntil([&] { return !editor->sheet()->saving(); }));
    EXPECT_TRUE(saved.isEmpty()) << "a failed save calls nobody back";
    EXPECT_NE(sheet(), nullptr);

    // Saves again without retyping, which works only if the failed attempt left the text in the
    // editor.
    editor->sheet()->save();
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
    // One entry proves that the callback ran for the second save only, and it gets the trimmed
    // text, without the two spaces at either end.
    EXPECT_EQ(saved, QStringList{"Plans trips."});
    // Routes are stubbed without the version prefix but recorded with it. The last request is the
    // retry, and its body carries nothing but the bio.
    EXPECT_EQ(fake.requests("PATCH", "/v1/agents/agt_1").back().json(), (Json{{"bio", "Plans trips."}}));
    EXPECT_EQ(snack(), "Bio updated");
}

TEST_F(AgentTextEditorsTest, TheBehaviourIsSentAsTypedWithinItsLimit)
{
    fake.rest("PATCH", "/agents/agt_1").reply(FakeResponse::ok());
    auto* editor = push(new AgentBehaviorEditorPage(*scope, "agt_1", "", [this](const QString& t) { saved << t; }), "Community guidelines");
    // Leading spaces, a blank line and a trailing newline are all things a trim would change, so
    // equality below shows that the text went through untouched.
    const QString text = QStringLiteral("  Be kind.\n\n- Never share keys  \n");
    editor->sheet()->editor()->setPlainText(text);
    editor->sheet()->save();
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(saved, QStringList{text});
    EXPECT_EQ(fake.requests("PATCH", "/v1/agents/agt_1").back().json(), (Json{{"behavior", text.toStdString()}}));
    EXPECT_EQ(snack(), "Agent behavior updated");

    // The two limit checks never save, so an empty callback is enough and no request is stubbed
    // for them.
    auto* bio = new AgentBioEditorPage(*scope, "agt_1", "", {});
    // The limit is checked on the count after the text is set from code, not typed, so it has to
    // hold for text that arrives in one piece as well.
    bio->sheet()->editor()->setPlainText(QString(130, 'x'));
    EXPECT_LE(bio->sheet()->characterCount(), AgentBioEditorPage::kMaxLength);
    auto* behavior = new AgentBehaviorEditorPage(*scope, "agt_1", "", {});
    behavior->sheet()->editor()->setPlainText(QString(3010, 'y'));
    EXPECT_LE(behavior->sheet()->characterCount(), AgentBehaviorEditorPage::kMaxLength);
    // These editors were never pushed into a sheet, so the test still owns them and deletes them
    // itself.
    delete bio;
    delete behavior;
}

TEST_F(AgentTextEditorsTest, TheQrCardCarriesTheChatUserIdAndTheTaglineFallback)
{
    // The last two arguments are empty, and the missing tagline is what brings up the fallback
    // text searched for below.
    AgentQrCard card(*scope, "u_agt", "Nova", "", "");
    EXPECT_EQ(QrCard::userLink("u_agt"), "halvorn://u/u_agt");
    EXPECT_NE(card.card()->findChild<QLabel*>(), nullptr);
    bool tagline = false;
    // The search covers nested labels too, so the check does not depend on where in the card the
    // tagline sits.
    for (QLabel* l : card.findChildren<QLabel*>()) tagline = tagline || l->text() == "No tagline set";
    EXPECT_TRUE(tagline);
    EXPECT_FALSE(card.card()->qrFailed());
}

TEST_F(AgentTextEditorsTest, MobileRowsCopyOnlyFromTheGlyphOrALongPress)
{
    int taps = 0;
    // This row has both a copy value and a tap callback, which lets the test show that a plain
    // click on it triggers neither.
    auto* copyable = new AgentInfoRow({.label = "IM ID", .value = "agt_0123456789abcdef", .copyable = true, .onTap = [&] { ++taps; }});
    auto* tappable = new AgentInfoRow({.label = "Bio", .value = "x", .onTap = [&] { ++taps; }});
    auto* plain = new AgentInfoRow({.label = "Agent version", .value = "1"});
    // The casts give the braced list a single element type. Adding the rows to the page's layout
    // also makes the page their owner, so they are not deleted here.
    for (QWidget* w : {static_cast<QWidget*>(copyable), static_cast<QWidget*>(tappable), static_cast<QWidget*>(plain)})
        page->layout()->addWidget(w);
    // The rows need their laid-out size first, because the clicks below are placed at half the
    // row's height.
    settle();
    EXPECT_EQ(copyable->valueText(), "agt_0123456789abcdef") << "the whole id";
    EXPECT_FALSE(copyable->showsChevron());
    EXPECT_TRUE(tappable->showsChevron());
    EXPECT_FALSE(plain->showsChevron());

    // Five pixels from the left edge is over the label, away from the copy glyph.
    QTest::mouseClick(copyable, Qt::LeftButton, {}, QPoint(5, copyable->height() / 2));
    QTest::mouseClick(plain, Qt::LeftButton);
    settle();
    EXPECT_EQ(taps, 0);
    EXPECT_FALSE(copyable->acknowledged());
    QTest::mouseClick(tappable, Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    // Press and release are sent apart, so the virtual clock can pass the long-press time while
    // the button is held.
    QTest::mousePress(copyable, Qt::LeftButton, {}, QPoint(5, copyable->height() / 2));
    clock.advance(AgentInfoRow::kLongPressMs);
    ASSERT_TRUE(spinUntil([&] { return copyable->acknowledged(); }));
    // The release that ends a long press must not count as a tap as well, which is why taps is
    // still 1 below.
    QTest::mouseRelease(copyable, Qt::LeftButton, {}, QPoint(5, copyable->height() / 2));
    EXPECT_EQ(QApplication::clipboard()->text(), "agt_0123456789abcdef");
    EXPECT_EQ(taps, 1);

    int updates = 0;
    // The second value is the installed version: empty gives an empty line, while 1.2.0 in the
    // next card gives "Installed 1.2.0".
    AgentPluginUpdateCard withoutInstalled({true, "", "1.3.0", "", "Faster"}, [&] { ++updates; });
    EXPECT_EQ(withoutInstalled.installedText(), "");
    AgentPluginUpdateCard withInstalled({true, "1.2.0", "1.3.0", "", ""}, [&] { ++updates; });
    EXPECT_EQ(withInstalled.installedText(), "Installed 1.2.0");
    // Both cards share the counter, so a count of 1 means that only the clicked card called back.
    qobject_cast<QToolButton*>(withInstalled.actionRow())->click();
    EXPECT_EQ(updates, 1);
}

} // namespace
