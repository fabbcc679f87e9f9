/*
 * Cleans a name in three steps whose order matters. Unsafe units and lone surrogates go first, so
 * the later steps can copy surrogate pairs without checking for broken ones; the rest is then cut
 * by grapheme cluster, and trimmed last. The cluster boundaries come from the thread's shared ICU
 * iterator, with code points standing in when there is none.
 */
#include "app/core/utils/display_name.h"

#include "app/core/utils/grapheme_iterator.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace {

constexpr int kMaxClusters = 64;
constexpr int kMaxClusterUnits = 16;
constexpr int kMaxClusterCodePoints = 16;

// The first range takes in tabs and line breaks, which vanish without a space in their place: "a",
// newline, "b" becomes "ab".
bool isUnsafeUnit(char16_t u)
{
    return u <= 0x001F || (u >= 0x007F && u <= 0x009F) || u == 0x061C || u == 0x200B || u == 0x200E
        || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0xFEFF;
}

// Drops control, invisible and direction-override units and every unpaired surrogate;
// joiners (U+200C, U+200D) stay because emoji sequences need them.
QString stripUnsafe(const QString& name)
{
    QString out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
                out.append(name.at(i));
                out.append(name.at(i + 1));
                // Steps over the low half just copied; the next round would otherwise drop it as
                // unpaired.
                ++i;
            }
            continue;
        }
        if (QChar::isLowSurrogate(u) || isUnsafeUnit(u)) continue;
        out.append(name.at(i));
    }
    return out;
}

// Appends the first `limit` code points of text[start, end); the text holds no lone surrogates.
void appendCodePoints(QString& out, const QString& text, qsizetype start, qsizetype end, int limit)
{
    qsizetype i = start;
    for (int taken = 0; taken < limit && i < end; ++taken) {
        const bool pair = QChar::isHighSurrogate(text.at(i).unicode()) && i + 1 < end;
        out.append(text.constData() + i, pair ? 2 : 1);
        i += pair ? 2 : 1;
    }
}

int codePointCount(const QString& text, qsizetype start, qsizetype end)
{
    int count = 0;
    for (qsizetype i = start; i < end; ++i) {
        if (!QChar::isLowSurrogate(text.at(i).unicode())) ++count;
    }
    return count;
}

void appendCluster(QString& out, const QString& text, qsizetype start, qsizetype end)
{
    // Code points never outnumber UTF-16 units, so the count is needed only above 16 units. Ten
    // emoji of two units each make 20 units but 10 code points, and stay whole.
    if (end - start > kMaxClusterUnits && codePointCount(text, start, end) > kMaxClusterCodePoints) {
        appendCodePoints(out, text, start, end, kMaxClusterCodePoints);
    } else {
        out.append(text.constData() + start, end - start);
    }
}

// At most 64 user-perceived characters; an over-long cluster (stacked combining marks) is cut
// to its first 16 code points.
QString truncateClusters(const QString& text)
{
    icu::BreakIterator* it = graphemeIterator();
    if (!it) {
        // Without ICU data, fall back to code points as clusters.
        QString out;
        appendCodePoints(out, text, 0, text.size(), kMaxClusters);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    // The UText reads the string's own buffer, so `text` must stay unchanged during the loop. Its
    // positions are UTF-16 units, which is why they index the QString directly.
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    it->setText(&ut, status);
    QString out;
    out.reserve(text.size());
    int32_t start = it->first();
    for (int clusters = 0; clusters < kMaxClusters; ++clusters) {
        const int32_t end = it->next();
        if (end == icu::BreakIterator::DONE) break;
        appendCluster(out, text, start, end);
        start = end;
    }
    utext_close(&ut);
    return out;
}

} // namespace

QString sanitizeDisplayName(const QString& name)
{
    if (name.isEmpty()) return QString("");
    const QString safe = stripUnsafe(name);
    if (safe.isEmpty()) return QString("");
    // Trimming after the cut means leading spaces use up some of the 64 clusters, and a cut that
    // ends on a space leaves none behind.
    return truncateClusters(safe).trimmed();
}

std::optional<QString> sanitizeDisplayNameOrNull(const std::optional<QString>& name)
{
    // Null stays null, while a name with nothing left after cleaning becomes an empty string.
    if (!name) return std::nullopt;
    return sanitizeDisplayName(*name);
}
