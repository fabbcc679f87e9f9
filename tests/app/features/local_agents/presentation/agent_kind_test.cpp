// The built-in connectors' marks and the image frame: which connector ids have a mark, the
// 48 x 48 box with its rounded corners cut away, two marks that differ, and a framed child that
// sits 1 px inside the frame.
#include "app/features/local_agents/presentation/agent_kind.h"

#include "tests/app/core/widgets/kit_fixture.h"

#include <QImage>
#include <QLabel>

namespace {

QImage agentKindGrab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(AgentKindMarks, ConnectorsMarksAndTheFrame)
{
    EXPECT_EQ(agentKindOfConnector("openclaw-official"), AgentKind::openclaw);
    EXPECT_EQ(agentKindOfConnector("hermes-official"), AgentKind::hermes);
    EXPECT_EQ(agentKindOfConnector("hermes"), std::nullopt);

    KitThemeScope scope;
    QWidget* claw = agentKindIconBox(AgentKind::openclaw, &scope);
    QWidget* letter = agentKindIconBox(AgentKind::hermes, &scope);
    EXPECT_EQ(claw->size(), QSize(48, 48));
    EXPECT_FALSE(claw->mask().contains(QPoint(0, 0))) << "the corner is rounded off";
    EXPECT_TRUE(claw->mask().contains(QPoint(24, 24)));
    EXPECT_NE(agentKindGrab(claw), agentKindGrab(letter));

    auto* image = new QLabel;
    AgentKindIconFrame frame(image, 56, &scope);
    frame.show();
    EXPECT_EQ(frame.size(), QSize(56, 56));
    EXPECT_EQ(image->parentWidget(), &frame);
    EXPECT_EQ(image->geometry(), QRect(1, 1, 54, 54));
    EXPECT_FALSE(image->mask().contains(QPoint(0, 0)));
}
