/*
 * Builds the preview in stages: stored JSON is parsed into fragments and metadata, metadata with a
 * kind may yield a system line, and otherwise the fragments are turned into text one after
 * another. System lines and joined fragment text both pass through oneLine, which folds white
 * space by a fast hand-written scan and falls back to a regular expression for characters the scan
 * leaves undecided. A body that is a single sticker token skips the joining and gives the fixed
 * sticker text.
 */
#include "app/core/text/message_preview.h"

#include "app/core/models/agent_ask.h"
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/text/system_line.h"
#include "app/core/text/zandel_link.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

#include <optional>

namespace {

bool asciiSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A character the regular expression may read as white space (or reads in a way of its own):
// other controls, the Latin-1 block's upper controls and no-break space, the Unicode spaces and
// separators, and a surrogate without its partner.
bool needsRegex(const char16_t* p, qsizetype& i, qsizetype n)
{
    const char16_t c = p[i];
    if (c < 0x20) return !asciiSpace(c);
    if (c < 0x7f) return false;
    if (c <= 0xa0 || c == 0x1680 || c == 0x180e || (c >= 0x2000 && c <= 0x200b) || c == 0x2028 || c == 0x2029 ||
        c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff)
        return true;
    if (c < 0xd800 || c > 0xdfff) return false;
    if (c >= 0xdc00 || i + 1 >= n || p[i + 1] < 0xdc00 || p[i + 1] > 0xdfff) return true;
    // i is the caller's loop index, moved here so that the second half is not examined alone and
    // taken for a stray surrogate.
    ++i; // a whole pair: never white space
    return false;
}

// Text whose only white space is ASCII, collapsed by hand; none when the regular expression
// must decide. Most previews are such text, and the expression cost more than the rest of
// storing a message.
std::optional<QString> plainOneLine(const QString& text)
{
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    bool changes = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (needsRegex(p, i, n)) return std::nullopt;
        if (!asciiSpace(p[i])) continue;
        // A single space between two other characters is already right; a tab or line break, a
        // space at either end or one followed by more white space forces a rebuild.
        if (p[i] != u' ' || i == 0 || i + 1 == n || asciiSpace(p[i + 1])) changes = true;
    }
    if (!changes) return text;
    QString out;
    out.reserve(n);
    bool space = false;
    for (qsizetype i = 0; i < n; ++i) {
        if (asciiSpace(p[i])) {
            // White space is only remembered and written before the next visible character, so
            // runs shrink to one space and both ends vanish: " a \t b " becomes "a b".
            space = !out.isEmpty();
            continue;
        }
        if (space) out += u' ';
        space = false;
        out += QChar(p[i]);
    }
    return out;
}

QString oneLine(const QString& text)
{
    if (auto plain = plainOneLine(text)) return *plain;
    // Unicode white space: line and paragraph separators, NEL, no-break and ideographic spaces too.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // Trimming comes last: white space at the ends has become a single space by then.
    return QString(text).replace(space, QStringLiteral(" ")).trimmed();
}

std::optional<QString> firstZandelUrlInFragments(const std::vector<Fragment>& fragments)
{
    for (const auto& f : fragments)
        if (const auto* t = f.as<TextFragment>())
            if (auto url = firstZandelUrl(t->text)) return url;
    return std::nullopt;
}

QString mediaTag(const AppLocalizations& l10n, const QString& kind, int n)
{
    if (kind == u"image") return n == 1 ? l10n.previewImage() : l10n.previewImageCount(n);
    if (kind == u"audio") return n == 1 ? l10n.previewAudio() : l10n.previewAudioCount(n);
    if (kind == u"video") return n == 1 ? l10n.previewVideo() : l10n.previewVideoCount(n);
    if (kind == u"file") return n == 1 ? l10n.previewFile() : l10n.previewFileCount(n);
    // A kind without a text of its own shows its raw name once per item, so two of kind "x" give
    // "[x][x]".
    return QString("[" + kind + "]").repeated(n);
}

} // namespace

QString previewFromBodyJson(const QString& bodyJson, const std::optional<QString>& metadataJson)
{
    try {
        const Json body = json::parse(bodyJson.toStdString());
        if (!body.is_array()) return QString();
        std::vector<Fragment> fragments;
        for (const auto& item : body) fragments.push_back(Fragment::fromJson(item));
        std::optional<Json> metadata;
        if (metadataJson) {
            metadata = json::parse(metadataJson->toStdString());
            // Metadata that is present but not an object empties the whole preview, even when the
            // body is readable; absent metadata does not.
            if (!metadata->is_object()) return QString();
        }
        return previewForMessage(fragments, metadata ? &*metadata : nullptr);
    } catch (const std::exception&) {
        return QString();
    }
}

QString previewForMessage(const std::vector<Fragment>& fragments, const Json* metadata)
{
    if (metadata && metadata->is_object()) {
        auto kind = metadata->find("kind");
        if (kind != metadata->end() && kind->is_string()) {
            // Three outcomes: a kind with a line shows it, an unknown kind shows the server's
            // text, and a known kind whose line could not be built, such as a permission result
            // without an outcome, falls through to the fragments.
            if (auto line = systemMessageLine(appL10n(), metadata)) return oneLine(*line);
            if (!isKnownSystemKind(json::toQString(kind->get<std::string>())))
                return oneLine(resolveSystemText(metadata));
        }
    }
    return previewFromFragments(fragments);
}

QString previewFromFragments(const std::vector<Fragment>& fragments)
{
    if (fragments.empty()) return QString();
    if (StickerCatalog::matchFragments(fragments)) return StickerCatalog::previewText();
    const AppLocalizations& l10n = appL10n();

    const auto zandelUrl = firstZandelUrlInFragments(fragments);
    QString zandelForm;
    if (zandelUrl) {
        zandelForm = l10n.previewZandel();
        for (const auto& f : fragments)
            if (const auto* link = f.as<LinkPreviewFragment>()) {
                if (isZandelUrl(link->url) && link->title && !link->title->isEmpty())
                    zandelForm += " " + *link->title;
                // The break is unconditional: only the first link preview is considered, and
                // without a usable title the form stays the bare label.
                break;
            }
    }

    QString out;
    for (size_t i = 0; i < fragments.size(); ++i) {
        const Fragment& f = fragments[i];
        if (const auto* t = f.as<TextFragment>()) {
            QString text = hasAskMarker(t->text) ? stripAskMarkers(t->text).trimmed() : t->text;
            if (zandelUrl && text.contains(*zandelUrl)) text.replace(*zandelUrl, zandelForm);
            out += text;
        } else if (const auto* m = f.as<MentionFragment>()) {
            out += "@" + m->display.value_or(QString());
        } else if (const auto* media = f.as<MediaFragment>()) {
            size_t end = i + 1;
            // Neighbouring media of the same kind share one tag. For image, image, image, audio at
            // i = 0, end stops at 3 and the tag counts 3; i is then set to 2 so the loop's
            // increment lands on the audio.
            while (end < fragments.size()) {
                const auto* next = fragments[end].as<MediaFragment>();
                if (!next || next->kind != media->kind) break;
                ++end;
            }
            out += mediaTag(l10n, media->kind, static_cast<int>(end - i));
            i = end - 1;
        } else if (f.as<UnsupportedFragment>()) {
            out += l10n.previewUnsupported();
        }
    }
    // Fragments are joined without separators, and a type with no branch above, such as a link
    // preview, adds nothing.
    return oneLine(out);
}
