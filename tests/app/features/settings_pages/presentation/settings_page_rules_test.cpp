// The rules the settings pages show by: which swatch of the custom scheme's editor is the
// current one, where Custom starts, the version label, the legal documents' addresses in the
// interface language, and the clean-up dialog's size text.
#include "app/features/settings_pages/presentation/about_desktop.h"
#include "app/features/settings_pages/presentation/cache_cleanup_view.h"
#include "app/features/settings_pages/presentation/chat_color_scheme_settings_desktop.h"

#include <gtest/gtest.h>

namespace {

TEST(ChatSchemeEditorRules, ANeutralSwatchStandsForAnyHueAndACanvasStepMustMatch)
{
    ChatSchemeSeeds seeds = chatSchemeCustomStartSeeds();
    EXPECT_EQ(seeds, (ChatSchemeSeeds{0, 70, 3, 70, 0, 70, 20}));
    // Incoming chroma 0 with hue 70: the neutral (0, 0) swatch is the current one.
    EXPECT_TRUE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::incoming, {0, 0}));
    EXPECT_FALSE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::incoming, {55, 8}));
    seeds.outgoingHue = 265;
    seeds.outgoingChroma = 48;
    EXPECT_TRUE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::outgoing, {265, 48}));
    EXPECT_FALSE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::outgoing, {265, 24}));
    EXPECT_FALSE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::outgoing, {0, 0}));
    // Canvas: the swatch's own step has to match the seeds' step too.
    seeds.canvasHue = 123;
    seeds.canvasChroma = 0;
    EXPECT_TRUE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::canvas, {0, 0, 0}));
    EXPECT_FALSE(chatSchemeSwatchSelected(seeds, ChatSchemeRole::canvas, {0, 0, 1}));
    const ChatSchemeSeeds applied = chatSchemeApplySwatch(seeds, ChatSchemeRole::canvas, {45, 7, 1});
    EXPECT_EQ(applied.step, 1);
    EXPECT_TRUE(chatSchemeSwatchSelected(applied, ChatSchemeRole::canvas, {45, 7, 1}));
    EXPECT_EQ(chatSchemeApplySwatch(seeds, ChatSchemeRole::incoming, {40, 12}).step, 0) << "only the canvas takes a step";
}

TEST(ChatSchemeEditorRules, EachRoleOffersNineSwatchesCappedByRole)
{
    for (ChatSchemeRole role : {ChatSchemeRole::canvas, ChatSchemeRole::incoming, ChatSchemeRole::outgoing})
        EXPECT_EQ(chatSchemeSwatches(role).size(), 9);
    EXPECT_EQ(chatSchemeChromaCap(ChatSchemeRole::canvas, false), 12);
    EXPECT_EQ(chatSchemeChromaCap(ChatSchemeRole::incoming, true), 14);
    EXPECT_EQ(chatSchemeChromaCap(ChatSchemeRole::outgoing, true), 40);
    EXPECT_EQ(chatSchemeChromaCap(ChatSchemeRole::outgoing, false), 64);
    // Above the cap the colour no longer changes.
    EXPECT_EQ(chatSchemeRoleColor(60, 35, 56, 40), chatSchemeRoleColor(60, 35, 40, 40));
}

TEST(AboutRules, VersionLabelAndLegalAddressesInTheInterfaceLanguage)
{
    EXPECT_EQ(aboutVersionLabel(std::nullopt), "…");
    EXPECT_EQ(aboutVersionLabel(AppPackageInfo{"1.4.0", "27"}), "v1.4.0 (build 27)");
    EXPECT_EQ(aboutVersionLabel(AppPackageInfo{"1.4.0", ""}), "v1.4.0 (build ?)");
    const QString origin = "http://127.0.0.1:9/";
    const std::pair<QString, QString> cases[] = {
        {"zh-Hant-TW", "http://127.0.0.1:9/zh-tw/halvorn/legal/terms"},
        {"zh-CN", "http://127.0.0.1:9/zh/halvorn/legal/terms"},
        {"ja", "http://127.0.0.1:9/ja/halvorn/legal/terms"},
        {"en-US", "http://127.0.0.1:9/halvorn/legal/terms"},
    };
    for (const auto& [tag, url] : cases) EXPECT_EQ(aboutLegalUrl(LegalDoc::terms, AppLocale::fromTag(tag), origin), url) << tag.toStdString();
    AppLocale hebrew;
    hebrew.languageCode = "iw";
    EXPECT_EQ(aboutLegalUrl(LegalDoc::privacy, hebrew, origin), "http://127.0.0.1:9/halvorn/legal/privacy");
    AppLocale korean;
    korean.languageCode = "ko";
    EXPECT_EQ(aboutLegalUrl(LegalDoc::agentTerms, korean, origin), "http://127.0.0.1:9/ko/halvorn/legal/agent-terms");
}

TEST(CleanupSizeText, NothingIsZeroBytes)
{
    EXPECT_EQ(cleanupSizeText(0), "0 B");
    EXPECT_EQ(cleanupSizeText(-5), "0 B");
    EXPECT_EQ(cleanupSizeText(1'258'291), "1.2 MB");
}

} // namespace
