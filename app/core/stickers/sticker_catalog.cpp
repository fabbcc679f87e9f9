/*
 * Holds the built-in sticker packs and turns message text into pointers to their entries. A
 * message body goes through matchFragments to tryParse, which checks the token's form first and
 * only then looks up pack and sticker. The pointers in a hit lead into the static pack list, so
 * they stay valid while the program runs.
 */
#include "app/core/stickers/sticker_catalog.h"

#include "app/core/text/catalogue_texts.h"

#include <QRegularExpression>

const StickerDef* StickerPack::defOf(const QString& stickerId) const
{
    for (const auto& s : stickers)
        if (s.id == stickerId) return &s;
    return nullptr;
}

QString StickerPack::assetPathOf(const QString& stickerId) const
{
    return QStringLiteral("assets/stickers/") + id + u'/' + stickerId + QStringLiteral(".png");
}

std::optional<QString> StickerHit::assetPath() const
{
    if (!pack || !sticker) return std::nullopt;
    return pack->assetPathOf(sticker->id);
}

const std::vector<StickerPack>& StickerCatalog::packs()
{
    static const std::vector<StickerPack> all{
        {"spark",
         "Spark",
         "hi",
         {{"hi", "Hi"}, {"what", "?"}, {"ok", "OK"}, {"go", "GO!"}, {"yay", "YAY"}, {"wow", "WOW!"}, {"aww", "Aww"},
          {"grr", "GRR"}, {"thx", "THX"}, {"hug", "HUG"}, {"nice", "NICE"}, {"break", "BREAK"}}},
    };
    return all;
}

const StickerPack* StickerCatalog::packById(const QString& id)
{
    for (const auto& p : packs())
        if (p.id == id) return &p;
    return nullptr;
}

// Ids are not checked: "spark" and "hi" give "[halv:spark.hi]", but an id with characters outside
// a-z, 0-9 and underscore gives a token that tryParse rejects.
QString StickerCatalog::encodeToken(const QString& packId, const QString& stickerId)
{
    return "[halv:" + packId + "." + stickerId + "]";
}

std::optional<StickerHit> StickerCatalog::tryParse(const QString& text)
{
    static const QRegularExpression token(QStringLiteral("^\\[halv:([a-z0-9_]+)\\.([a-z0-9_]+)\\]$"));
    const QString trimmed = text.trimmed();
    // Most texts are no token: they are over without starting the expression.
    if (!trimmed.startsWith(QLatin1String("[halv:")) || !trimmed.endsWith(u']')) return std::nullopt;
    const auto m = token.match(trimmed);
    if (!m.hasMatch()) return std::nullopt;
    StickerHit hit;
    hit.pack = packById(m.captured(1));
    // An unknown pack or sticker still returns a hit with null pointers, so callers can tell a
    // token this catalogue cannot resolve from ordinary text, which returns nullopt.
    if (hit.pack) hit.sticker = hit.pack->defOf(m.captured(2));
    return hit;
}

std::optional<StickerHit> StickerCatalog::matchFragments(const std::vector<Fragment>& fragments)
{
    if (fragments.size() != 1) return std::nullopt;
    const auto* text = fragments.front().as<TextFragment>();
    if (!text) return std::nullopt;
    return tryParse(text->text);
}

QString StickerCatalog::previewText() { return catalogue::stickerPreview(appL10n()); }
