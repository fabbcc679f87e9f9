// The config form: what renders from which text, slider divisions, values kept across a new
// description, a failed change undone with an error snack, and the action button's confirm.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/manage_config_renderer.h"
#include "platform/async/completer.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>
#include <QSlider>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Feeds JSON descriptions to the config form, works its controls and compares the rows with the
// changes the form reports. The form() helper builds a renderer whose change handler notes each id
// and value in reports_ and then waits on pending_ if that is set. A test can so hold a store
// open, finish it or fail it, and watch when the form keeps or drops its local value. The tests
// set pending_ before the change it should hold, because the handler looks at it when the change
// is reported.
class ManageConfigTest : public KitTest {
protected:
    ManageConfigRenderer* form(const QString& text)
    {
        return add(new ManageConfigRenderer(text, [this](QString id, Json v) -> Task<void> {
            reports_.append({id, v});
            // With pending_ empty the store ends at once. The future is taken at the moment of the
            // report, so a later reset of pending_ affects the next report and not one already
            // waiting.
            if (pending_) co_await pending_->future();
        }));
    }
    // The items text goes in as raw JSON, so it may hold several comma-separated items or none.
    static QString oneSection(const QString& items) { return QString(R"({"sections":[{"title":"General","items":[%1]}]})").arg(items); }

    QList<std::pair<QString, Json>> reports_;
    std::optional<Completer<void>> pending_;
};

} // namespace

// Divisions are the range divided by the step, rounded: 1 / 0.1 gives 10, 1 / 2 = 0.5 rounds up to
// 1, and 1 / 3 = 0.33 rounds to 0. Zero means a continuous slider, and is also the answer for a
// zero, negative, infinite or NaN step and for bounds in the wrong order.
TEST(ConfigSlider, DivisionsRoundHalvesAwayAndBadBoundsAreContinuous)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double min, max, step;
        int divisions;
    };
    const Case cases[] = {{0, 1, 0.1, 10}, {0, 1, 2, 1}, {0, 1, 3, 0}, {0, 1, 0, 0}, {0, 1, -1, 0},
                          {1, 0, 0.1, 0},  {0, 1, inf, 0}, {0, 1, std::nan(""), 0}};
    for (const Case& c : cases) EXPECT_EQ(ManageConfigRenderer::sliderDivisions(c.min, c.max, c.step), c.divisions) << c.step;
}

TEST_F(ManageConfigTest, TextThatIsNoObjectRendersNothingAndMalformedItemsShowAsUnknown)
{
    EXPECT_EQ(form("not json")->sectionCount(), 0);
    // An array is valid JSON but not an object, so it is treated like unreadable text.
    EXPECT_EQ(form("[1,2]")->sectionCount(), 0);
    EXPECT_EQ(form("[1,2]")->sizeHint().height(), 0) << "takes no space";
    ManageConfigRenderer* empty = form(R"({"sections":[{"title":"Empty","items":[]}]})");
    // A section without items still counts and keeps its title.
    EXPECT_EQ(empty->sectionCount(), 1);
    EXPECT_EQ(empty->findChild<QLabel*>("configSectionTitle")->text(), "Empty");
    EXPECT_NE(empty->findChild<QWidget*>("configSection"), nullptr);

    // One bad item does not cost the others their rows. A known type falls back to the unknown row
    // when its id is missing or a value has the wrong JSON type, such as "yes" for a toggle or "0"
    // for a minimum. The bare 7 has no type to name and shows "?".
    ManageConfigRenderer* odd = form(oneSection(R"({"type":"gauge","id":"g","label":"Gauge"},
        {"type":"toggle","label":"No id"}, {"type":"toggle","id":"t","value":"yes"}, {"type":"slider","id":"s","min":"0"}, 7)"));
    QStringList values;
    for (QLabel* l : odd->findChildren<QLabel*>("configValue")) values << l->text();
    EXPECT_EQ(values, (QStringList{"Unknown type: gauge", "Unknown type: toggle", "Unknown type: toggle", "Unknown type: slider",
                                   "Unknown type: ?"}));
}

TEST_F(ManageConfigTest, SliderSnapsToItsDivisionsOrIsContinuous)
{
    ManageConfigRenderer* f = form(oneSection(R"({"type":"slider","id":"a","min":0,"max":1,"step":0.1,"value":0.5},
        {"type":"slider","id":"b","min":0,"max":1,"step":3}, {"type":"slider","id":"c","min":1,"max":0,"step":0.1,"value":5})"));
    const QList<QSlider*> sliders = f->findChildren<QSlider*>("configSliderControl");
    ASSERT_EQ(sliders.size(), 3);
    // A slider with divisions counts in steps, so 0 to 1 by 0.1 gives positions 0 to 10, and the
    // value 0.5 sits at position 5.
    EXPECT_EQ(sliders[0]->maximum(), 10);
    EXPECT_EQ(sliders[0]->value(), 5);
    EXPECT_EQ(sliders[1]->property("divisions").toInt(), 0);
    // The bounds 1 and 0 are put in order as 0 to 1, and the value 5 is cut to 1, the top end.
    EXPECT_EQ(sliders[2]->value(), sliders[2]->maximum()) << "limited to the ordered bounds";
    sliders[0]->setValue(3);
    ASSERT_EQ(reports_.size(), 1);
    // Position 3 of 10 is reported as about 0.3, a value on the item's own scale and not the
    // position. The tolerance covers floating-point rounding.
    EXPECT_NEAR(reports_[0].second.get<double>(), 0.3, 1e-9);
}

TEST_F(ManageConfigTest, ToggleKeepsTheUsersPositionUntilAStoredChangeIsCarried)
{
    const auto toggle = [](const char* label, const char* value) {
        return oneSection(QString(R"({"type":"toggle","id":"t","label":"%1","value":%2})").arg(label, value));
    };
    ManageConfigRenderer* f = form(toggle("Enabled", "false"));
    // Set before the click so that the store stays open through the next two descriptions.
    pending_.emplace();
    QTest::mouseClick(f->findChild<AppSwitch*>(), Qt::LeftButton);
    EXPECT_TRUE(f->findChild<AppSwitch*>()->value()) << "shown at once";
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_EQ(reports_[0].second, Json(true));
    f->setConfig(toggle("Enabled, new", "false"));
    EXPECT_TRUE(f->findChild<AppSwitch*>()->value()) << "the user's position stays";
    // Carried before the owner stored it: kept until the store ends, then dropped.
    f->setConfig(toggle("Enabled", "true"));
    EXPECT_TRUE(f->localValues().contains("t"));
    pending_->complete();
    pending_.reset();
    // Two things must hold before the local value goes: the store has ended and a description has
    // carried the value. Here the description came first and the end of the store completes the
    // pair.
    EXPECT_FALSE(f->localValues().contains("t"));
    // Stored and carried, the row follows the description again.
    f->setConfig(toggle("Enabled", "false"));
    EXPECT_FALSE(f->findChild<AppSwitch*>()->value());

    // Stored, then carried by a later description.
    QTest::mouseClick(f->findChild<AppSwitch*>(), Qt::LeftButton);
    EXPECT_TRUE(f->localValues().contains("t")) << "the description still says off";
    // The reverse order: the store has already ended, and this description carries the value and
    // releases the row. Without it the next description's "false" would still be hidden by the
    // user's "true".
    f->setConfig(toggle("Enabled", "true"));
    f->setConfig(toggle("Enabled, later", "false"));
    EXPECT_FALSE(f->findChild<AppSwitch*>()->value());
}

TEST_F(ManageConfigTest, AFailedChangeReturnsTheRowUnlessALaterChangeReplacedIt)
{
    ManageConfigRenderer* f = form(oneSection(R"({"type":"select","id":"m","label":"Mode","options":["fast","slow",3],"value":"fast"})"));
    auto* shown = f->findChild<QLabel*>("configValue");
    pending_.emplace();
    f->report("m", "slow");
    EXPECT_EQ(f->localValues().value("m"), Json("slow"));
    pending_->completeError(std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_FALSE(f->localValues().contains("m")) << "back to the description's value";
    EXPECT_EQ(shown->text(), "fast");
    ASSERT_NE(SnackHost::nearest(page_)->current(), nullptr);
    EXPECT_EQ(qobject_cast<AppSnackBar*>(SnackHost::nearest(page_)->current())->type(), AppSnackType::error);

    // A later change of the row wins over the first one's undo.
    Completer<void> first;
    // The test relies on copies of a completer sharing one state: the form waits on the copy, and
    // failing first further down ends that wait.
    pending_ = first;
    f->report("m", "slow");
    // Emptied so that the second change stores at once while the first is still waiting.
    pending_.reset();
    f->report("m", "3");
    first.completeError(std::make_exception_ptr(std::runtime_error("offline")));
    // The first failure arrives after the row holds a newer value. Undoing it without comparing
    // would throw away "3", which was stored successfully.
    EXPECT_EQ(f->localValues().value("m"), Json("3"));

    // The menu lists the options by their text, the current one checked.
    QTest::mouseClick(f->findChild<QWidget*>("configSelect"), Qt::LeftButton);
    DesktopContextMenu* menu = openDesktopContextMenu(&window_);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->rows().size(), 3);
    // The option 3 is a JSON number, yet it is listed by its text.
    EXPECT_EQ(menu->rows()[2]->item().label, "3");
    top()->close();
}

TEST_F(ManageConfigTest, ActionAsksWhenToldReportsAtOnceAndSpinsOneSecond)
{
    ManageConfigRenderer* f = form(oneSection(R"({"type":"action","id":"wipe","label":"Wipe","style":"danger","confirm":"Sure?"},
        {"type":"action","id":"sync","label":"Sync"})"));
    const QList<AppButton*> buttons = f->findChildren<AppButton*>("configAction");
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    ASSERT_NE(top(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(reports_.isEmpty()) << "a cancelled confirm runs nothing";

    // An action without a confirm text reports the value true on the click itself, without waiting
    // for the spinner.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(reports_.size(), 1);
    EXPECT_EQ(reports_[0], (std::pair<QString, Json>{"sync", true}));
    EXPECT_TRUE(buttons[1]->loading());
    // The test clock moves to 999 and then to 1000, which pins the end of the spinner to the exact
    // tick.
    clock_.advance(999);
    EXPECT_TRUE(buttons[1]->loading());
    clock_.advance(1);
    EXPECT_FALSE(buttons[1]->loading());
}
