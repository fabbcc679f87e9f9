/*
 * Matches a query against a name, cheapest test first: a case-insensitive substring, then, for
 * queries of ASCII letters only, the name's pinyin keys. Keys are made by transliterating the name
 * to Latin text and collecting its letter runs, then kept in a process-wide cache. One mutex
 * covers both the cache and the transliterator, so lookups from several threads run one at a time.
 */
#include "app/core/utils/name_search.h"

#include <QHash>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace {

constexpr std::size_t kPinyinCacheLimit = 512;

struct PinyinCache {
    std::mutex mutex;
    std::unique_ptr<icu::Transliterator> toLatin; // built on first use: loading the rules is slow
    bool toLatinTried = false;
    QHash<QString, PinyinKeys> entries;
};

PinyinCache& cache()
{
    static PinyinCache instance;
    return instance;
}

// Han characters become space-separated toneless syllables ("张三" -> "zhang san"); other text
// passes through with its accents folded to ASCII.
icu::Transliterator* toLatin(PinyinCache& c)
{
    if (!c.toLatinTried) {
        // Set before the attempt, so a failed creation is not repeated for each name.
        c.toLatinTried = true;
        UErrorCode status = U_ZERO_ERROR;
        c.toLatin.reset(icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) c.toLatin.reset();
    }
    return c.toLatin.get();
}

QString transliterate(icu::Transliterator* t, const QString& name)
{
    // Without the transliteration rules the name is searched by its own letters.
    if (!t) return name;
    icu::UnicodeString text(reinterpret_cast<const UChar*>(name.utf16()), static_cast<int32_t>(name.size()));
    t->transliterate(text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Syllables are the runs of ASCII letters of the transliterated, lower-cased name.
PinyinKeys keysFromLatin(const QString& latin)
{
    PinyinKeys keys;
    bool inSyllable = false;
    for (QChar ch : latin) {
        const char16_t u = ch.toLower().unicode();
        const bool letter = u >= u'a' && u <= u'z';
        if (letter) {
            keys.full.append(QChar(u));
            // A letter starts a syllable when the character before it was not one, so digits and
            // punctuation split too: "ab2cd" gives full "abcd" and initials "ac".
            if (!inSyllable) keys.initials.append(QChar(u));
        }
        inSyllable = letter;
    }
    return keys;
}

bool onlyAsciiLetters(const QString& text)
{
    for (QChar ch : text) {
        if (ch.unicode() < u'a' || ch.unicode() > u'z') return false;
    }
    return true;
}

} // namespace

PinyinKeys pinyinKeysFor(const QString& name)
{
    PinyinCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto hit = c.entries.constFind(name); hit != c.entries.constEnd()) return *hit;
    PinyinKeys keys = keysFromLatin(transliterate(toLatin(c), name));
    // Clearing before the insert keeps the cache at 512 entries or fewer. Results are handed out
    // by value, so keys a caller already holds survive it.
    if (static_cast<std::size_t>(c.entries.size()) >= kPinyinCacheLimit) c.entries.clear();
    c.entries.insert(name, keys);
    return keys;
}

std::size_t pinyinCacheSize()
{
    PinyinCache& c = cache();
    std::lock_guard lock(c.mutex);
    return static_cast<std::size_t>(c.entries.size());
}

bool searchMatches(const QString& name, const QString& query)
{
    QString q = query.trimmed().toLower();
    if (q.isEmpty()) return true;
    if (name.toLower().contains(q)) return true;
    // The full key has no separators, so "zhang san" must become "zhangsan" to match.
    q.remove(QChar(u' '));
    if (q.isEmpty() || !onlyAsciiLetters(q)) return false;
    const PinyinKeys keys = pinyinKeysFor(name);
    // A match may start anywhere and cross syllables: "gs" finds "zhangsan".
    return keys.full.contains(q) || keys.initials.contains(q);
}
