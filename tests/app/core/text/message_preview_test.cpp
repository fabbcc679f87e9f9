// Message previews and system lines in the active language.
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/text/catalogue_texts.h"
#include "app/core/text/message_preview.h"
#include "app/core/text/system_line.h"

#include "app/core/models/agent_ask.h"
#include "app/l10n/app_locale.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Switches the process-wide active locale for one scope. The destructor sets English rather than
// the locale that was active before, so nested guards would not restore the outer one. Tests
// without a guard compare against en() and rely on English being active.
struct ActiveLocale {
    explicit ActiveLocale(const char* tag) { setActiveAppLocale(AppLocale::fromTag(QString::fromUtf8(tag))); }
    ~ActiveLocale() { setActiveAppLocale(AppLocale::fromTag(u"en")); }
};

MediaFragment media(const char* kind) { return MediaFragment{.kind = kind}; }
const AppLocalizations& en() { return lookupAppLocalizations(AppLocale::fromTag(u"en")); }

TEST(MessagePreviewTest, FragmentsJoinIntoOneLine)
{
    const AppLocalizations& l = en();
    // Neighbouring images merge into one counted label, so three images and a file give
    // previewImageCount(3) and then the file label. A file between two images breaks the run, and
    // each is then labelled singly. Stickers are not counted together. A mention without a display
    // name leaves a bare "@", and white space collapses across fragment borders. A sticker token
    // becomes the sticker label only when it is the whole body; followed by another fragment it
    // stays literal text.
    struct Case {
        std::vector<Fragment> body;
        QString expected;
    } cases[] = {
        {{}, ""},
        {{media("image"), media("image"), media("image"), media("file")}, l.previewImageCount(3) + l.previewFile()},
        {{media("image"), media("file"), media("image")}, l.previewImage() + l.previewFile() + l.previewImage()},
        {{media("sticker"), media("sticker")}, "[sticker][sticker]"},
        {{TextFragment{"hi  "}, MentionFragment{.userId = "u1"}, TextFragment{"\n there"}}, "hi @ there"},
        {{TextFragment{QString::fromUtf8("a\u2028b\u2029c\u0085d\u00a0\u00a0e\u3000f\u2003g\r\n\th")}}, "a b c d e f g h"},
        {{MentionFragment{.display = "Ann"}, UnsupportedFragment{Json{{"kind", "poll"}}}}, "@Ann" + l.previewUnsupported()},
        {{TextFragment{buildAskMarker({.id = "ask1", .lines = 1})}}, ""},
        {{TextFragment{"  [halv:spark.hi]\n"}}, catalogue::stickerPreview(l)},
        {{TextFragment{"[halv:spark.hi]"}, TextFragment{"x"}}, "[halv:spark.hi]x"},
    };
    for (const auto& c : cases) EXPECT_EQ(previewFromFragments(c.body), c.expected);
}

TEST(MessagePreviewTest, WhiteSpaceCollapsesAsTheUnicodeExpressionDoes)
{
    // This expression is the reference the preview must agree with. The Unicode option is needed
    // because without it \s matches only ASCII white space and would miss characters such as
    // U+00A0.
    const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // Half of a surrogate pair must pass through unchanged while the white space beside it still
    // collapses: the first text becomes a, space, 0xD83D, space, b. The closing 0 is required,
    // since fromUtf16 without a length reads up to it.
    const char16_t loneHigh[] = {u'a', u' ', 0xd83d, u' ', u' ', u'b', 0};
    const char16_t loneLow[] = {u' ', 0xde00, u'\t', u'c', 0};
    const QString texts[] = {
        "", " ", "word", "See you at seven.", " lead", "trail ", "a  b", "a\tb", "a \r\n\t b", "\n\n",
        "a\vb\fc", QString::fromUtf8("caf\u00e9 \u00fcber  \u4f60\u597d"), QString::fromUtf8("\U0001F600  x "),
        QString::fromUtf8("a\u00a0b"), QString::fromUtf8("a \u0085b"), QString::fromUtf8("a\u2009\u200ab"),
        QString::fromUtf8("x\u3000"), "a\x1f b", "a\x01  b", QString::fromUtf16(loneHigh), QString::fromUtf16(loneLow),
    };
    // The replacement leaves at most one space at either end, which trimmed() then removes, so a
    // text of white space alone gives an empty preview.
    for (const QString& text : texts)
        EXPECT_EQ(previewFromFragments({TextFragment{text}}), QString(text).replace(space, " ").trimmed())
            << text.toStdString();
}

TEST(MessagePreviewTest, MiniAppLinksShowTheBrandAndTitle)
{
    const QString url = "https://board.apps.halvorn.app/p?x=1";
    const QString zandel = en().previewZandel();
    // The title comes from a link preview fragment with the same URL. That fragment adds no text
    // of its own, and without it the link shows the brand alone.
    LinkPreviewFragment preview{.url = url, .title = "Board"};
    EXPECT_EQ(previewFromFragments({TextFragment{"see " + url + "."}, preview}), "see " + zandel + " Board.");
    EXPECT_EQ(previewFromFragments({TextFragment{"see " + url + "."}}), "see " + zandel + ".");
    // The full stop after a link is not part of it and stays in the line, for the ideographic
    // U+3002 as for the ASCII one.
    EXPECT_EQ(previewFromFragments({TextFragment{"see " + url + "\u3002"}}), "see " + zandel + "\u3002");
    // A link on the bare apps host, with no subdomain before it, stays as written.
    EXPECT_EQ(previewFromFragments({TextFragment{"https://apps.halvorn.app/x"}}), "https://apps.halvorn.app/x");
}

TEST(MessagePreviewTest, SystemMessagesPreviewAsTheirLine)
{
    const AppLocalizations& l = en();
    // The body text is a marker: an expected "fallback" below means the metadata was passed over
    // and the fragments were previewed instead.
    const std::vector<Fragment> body{TextFragment{"fallback"}};
    auto preview = [&](Json meta) { return previewForMessage(body, &meta); };
    // A name that is blank or not a string becomes "?", and surrounding spaces are trimmed from
    // values that are used.
    EXPECT_EQ(preview({{"kind", "member_joined"}, {"member_name", "   "}}), l.chatSystemMemberJoined("?"));
    EXPECT_EQ(preview({{"kind", "group_renamed"}, {"new_title", " New "}}), l.chatSystemGroupRenamed("New"));
    EXPECT_EQ(preview({{"kind", "group_created"}, {"actor_name", 5}}), l.chatSystemGroupCreated("?"));
    EXPECT_EQ(preview({{"kind", "encrypted_unsupported"}}), l.chatEncryptedUpdateToView());
    EXPECT_EQ(preview({{"kind", "encrypted_undelivered"}}), l.chatEncryptedViewOnOtherDevice());
    EXPECT_EQ(preview({{"kind", "recall_notice"}}), l.chatRecallNoticeSelf());
    // The outcome and operation may sit inside "payload" or at the top level, as in the next case.
    // A known operation gets its localized name, while an unknown one such as x.y is shown raw.
    EXPECT_EQ(preview({{"kind", "permission_result"}, {"payload", {{"outcome", "allow_always"}, {"operation", "friend.add"}}}}),
              catalogue::agentPermissionResultAllowed(l, catalogue::agentPermissionOpFriendAdd(l)));
    EXPECT_EQ(preview({{"kind", "permission_result"}, {"outcome", "auto_denied"}, {"operation", "x.y"}}),
              catalogue::agentPermissionResultAutoDenied(l, QString("x.y")));
    // An unknown outcome or a "kind" that is not a string falls back to the body, but an unknown
    // string kind gives the unsupported line.
    EXPECT_EQ(preview({{"kind", "permission_result"}, {"outcome", "maybe"}, {"operation", "friend.add"}}), "fallback");
    EXPECT_EQ(preview({{"kind", 3}}), "fallback");
    EXPECT_EQ(preview({{"kind", "poll_closed"}}), l.chatSystemUnsupported());
}

TEST(MessagePreviewTest, ServerTextPicksTheBestLanguage)
{
    // Language keys match without regard to case and with "_" read as "-", so "ZH_hant" serves
    // zh-Hant.
    const Json meta{{"kind", "future_kind"}, {"text_i18n", {{"ZH_hant", "  你好 \n"}, {"en", "Hi"}, {"ko", 5}}}};
    {
        ActiveLocale zhHant("zh-Hant");
        EXPECT_EQ(resolveSystemText(&meta), "你好");
    }
    // The guard's destructor has made English active again here.
    EXPECT_EQ(resolveSystemText(&meta), "Hi");
    {
        ActiveLocale ja("ja");
        // With no Japanese entry, the English text is used.
        EXPECT_EQ(resolveSystemText(&meta), "Hi");
    }
    {
        ActiveLocale es("es");
        // Neither "es" nor "en" has an entry, so a regional variant of the active language serves.
        // Of the two, es-ar is expected although es-mx is written first.
        const Json regional{{"text_i18n", {{"es-mx", "MX"}, {"es-ar", "AR"}}}};
        EXPECT_EQ(resolveSystemText(&regional), "AR");
    }
    // Text that is blank after trimming counts as absent, even for the active language.
    const Json unusable{{"text_i18n", {{"en", "  "}}}};
    EXPECT_EQ(resolveSystemText(&unusable), en().chatSystemUnsupported());
}

TEST(MessagePreviewTest, StoredJsonPreviewsOrGivesEmpty)
{
    EXPECT_EQ(previewFromBodyJson(R"([{"kind":"text","text":"a"},{"kind":"image","url":"u"}])"), "a" + en().previewImage());
    // The second argument is the stored metadata, and it can supply the line even when the body is
    // empty.
    EXPECT_EQ(previewFromBodyJson("[]", QString(R"({"kind":"recall_notice"})")), en().chatRecallNoticeSelf());
    // Malformed JSON, a fragment with a non-string kind and metadata that is not an object must
    // all end in an empty string.
    EXPECT_EQ(previewFromBodyJson("not json"), "");
    EXPECT_EQ(previewFromBodyJson(R"([{"kind":5}])"), "");
    EXPECT_EQ(previewFromBodyJson("[]", QString("[1]")), "");
}

TEST(StickerCatalogTest, TokensParseOnlyAsTheWholeText)
{
    // White space around the token is tolerated, but other text beside it is not, and the "halv"
    // prefix is case-sensitive.
    auto hit = StickerCatalog::tryParse(" [halv:spark.thx]\n");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->pack->id, "spark");
    EXPECT_EQ(hit->sticker->label, "THX");
    EXPECT_EQ(StickerCatalog::encodeToken("spark", "thx"), "[halv:spark.thx]");
    EXPECT_FALSE(StickerCatalog::tryParse("[halv:spark.hi] ok"));
    EXPECT_FALSE(StickerCatalog::tryParse("[HALV:spark.hi]"));
    // A well-formed token parses even if its names are unknown. The result then holds a null
    // sticker, and for an unknown pack a null pack too, so callers must check the pointers and not
    // just the optional.
    auto unknownSticker = StickerCatalog::tryParse("[halv:spark.nope]");
    ASSERT_TRUE(unknownSticker);
    EXPECT_TRUE(unknownSticker->pack && !unknownSticker->sticker);
    auto unknownPack = StickerCatalog::tryParse("[halv:other.hi]");
    ASSERT_TRUE(unknownPack);
    EXPECT_TRUE(!unknownPack->pack && !unknownPack->sticker);
    EXPECT_FALSE(StickerCatalog::matchFragments({TextFragment{"[halv:spark.hi]"}, MentionFragment{}}));
}

} // namespace
