// A shared agent-image link in the running program against the local service: the link goes
// through the service's QR resolver and the image's preview opens in its sheet, whether a second
// start hands the link over or the program was started with it before signing in. With
// HALVORN_SCREENS_DIR set, the preview is saved.
#include "tests/runner/halvorn_window_fixture.h"

#include <QProcess>

#include <gtest/gtest.h>


namespace {

class AgentShareLinkWindowTest : public HalvornWindowTest {};

const QString kShareLink = QStringLiteral("halvorn://shared-agent?code=TRIP42");

TEST_F(AgentShareLinkWindowTest, ALinkHandedToTheRunningWindowOpensTheImagesPreview)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(1'500);

    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(HALVORN_EXECUTABLE, {kShareLink});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 0) << "the second start forwards and ends";
    ASSERT_TRUE(logged("[agent_pairing] agent image preview opened")) << output_.toStdString();
    const std::vector<testsupport::RecordedRequest> resolves = fake_.requests("POST", "/v1/qr/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_NE(resolves[0].json().value("content", std::string()).find("code=TRIP42"), std::string::npos);
    saveScreen("agent-image-share-preview");
}

TEST_F(AgentShareLinkWindowTest, ALinkGivenAtStartWaitsForTheSignInThenOpensThePreview)
{
    start("light", {}, {kShareLink});
    signInAsAda();
    ASSERT_TRUE(logged("[agent_pairing] agent image preview opened")) << output_.toStdString();
    EXPECT_EQ(fake_.requests("POST", "/v1/qr/resolve").size(), 1u);
}

} // namespace
