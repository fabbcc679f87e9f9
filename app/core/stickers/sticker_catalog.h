#pragma once
// A sticker travels as a text message whose whole text is one token "[halv:<pack>.<sticker>]";
// the catalogue resolves a token to its built-in pack and sticker.

#include "app/core/models/fragment.h"

#include <QString>

#include <optional>
#include <vector>

struct StickerDef {
    QString id;
    QString label;
};

struct StickerPack {
    QString id;
    QString name;
    QString coverId;
    std::vector<StickerDef> stickers;

    const StickerDef* defOf(const QString& stickerId) const;
    // "assets/stickers/<pack>/<sticker>.png" for any id, unchecked.
    QString assetPathOf(const QString& stickerId) const;
};

// A well-formed token; pack or sticker are null when the catalogue lacks them.
struct StickerHit {
    const StickerPack* pack = nullptr;
    const StickerDef* sticker = nullptr;

    // Only when both pack and sticker are known.
    std::optional<QString> assetPath() const;
};

class StickerCatalog {
public:
    static const std::vector<StickerPack>& packs();
    static const StickerPack* packById(const QString& id);
    static QString encodeToken(const QString& packId, const QString& stickerId);
    // The whole trimmed text must be one token.
    static std::optional<StickerHit> tryParse(const QString& text);
    // Only a body of exactly one text fragment can be a sticker.
    static std::optional<StickerHit> matchFragments(const std::vector<Fragment>& fragments);
    // The sticker preview text of the active locale.
    static QString previewText();
};
