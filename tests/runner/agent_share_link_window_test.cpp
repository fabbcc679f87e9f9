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

// The link went to the service's resolver once and its preview opened once. The realtime
// connection takes a new token before it connects; a resolve refused under the old one meanwhile
// is repeated once with the new one, so a second request is that repeat and nothing else.
void expectOneResolveOfTheLink(const std::vector<testsupport::RecordedRequest>& resolves, const QByteArray& output)
{
    ASSERT_GE(resolves.size(), 1u);
    ASSERT_LE(resolves.size(), 2u);
    for (const testsupport::RecordedRequest& r : resolves)
        EXPECT_NE(r.json().value("content", std::string()).find("code=TRIP42"), std::string::npos);
    if (resolves.size() == 2)
        EXPECT_NE(resolves[0].headers.value("Authorization"), resolves[1].headers.value("Authorization"))
            << "the link was resolved twice, not repeated under a new token";
    EXPECT_EQ(output.count("[agent_pairing] agent image preview opened"), 1);
}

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
    expectOneResolveOfTheLink(fake_.requests("POST", "/v1/qr/resolve"), output_);
    saveScreen("agent-image-share-preview");
}

TEST_F(AgentShareLinkWindowTest, ALinkGivenAtStartWaitsForTheSignInThenOpensThePreview)
{
    start("light", {}, {kShareLink});
    signInAsAda();
    ASSERT_TRUE(logged("[agent_pairing] agent image preview opened")) << output_.toStdString();
    expectOneResolveOfTheLink(fake_.requests("POST", "/v1/qr/resolve"), output_);
}

} // namespace
