/*
 * Sorts a file into a kind by walking one ordered rule table and returning the first rule that
 * fits its name or MIME type, then maps that kind to a light or dark colour. The two functions are
 * joined only by the slug text, so a slug added to the rules also needs a tint entry, or it gets
 * the neutral colour.
 */
#include "app/core/theme/file_types.h"

#include <array>
#include <vector>

namespace {

struct FileSlugRule {
    const char* slug;
    std::vector<const char*> endings;
    std::vector<const char*> mimeWords;
};

// Order matters because MIME words match as substrings: "text/csv" must meet the sheet rule and
// "text/html" the code rule before the doc rule, whose word "text" fits both.
const std::vector<FileSlugRule>& fileSlugRules()
{
    // Built once on the first call and kept for the life of the program, so handing out a
    // reference is fine.
    static const std::vector<FileSlugRule> rules = {
        {"md", {".md", ".markdown"}, {"markdown"}},
        {"pdf", {".pdf"}, {"pdf"}},
        {"sheet", {".xls", ".xlsx", ".csv", ".numbers", ".ods"}, {"sheet", "excel", "csv"}},
        {"slides", {".ppt", ".pptx", ".key", ".odp"}, {"presentation", "powerpoint"}},
        {"code",
         {".py", ".js", ".mjs", ".ts", ".tsx", ".jsx", ".dart", ".sh", ".bash", ".go", ".rs", ".java", ".kt", ".c", ".h",
          ".cpp", ".cc", ".rb", ".php", ".css", ".scss", ".swift", ".sql", ".yaml", ".yml", ".xml", ".toml", ".json",
          ".html", ".htm"},
         {"json", "html"}},
        {"archive", {".zip", ".rar", ".7z", ".tar", ".gz", ".tgz"}, {"zip", "compressed"}},
        {"audio", {".mp3", ".wav", ".m4a", ".aac", ".flac", ".ogg"}, {"audio"}},
        {"video", {".mp4", ".mov", ".avi", ".mkv", ".webm"}, {"video"}},
        {"doc", {".doc", ".docx", ".rtf", ".odt", ".pages", ".txt", ".text", ".log"}, {"word", "text"}},
    };
    return rules;
}

} // namespace

// Both inputs are lowercased since the table is lowercase; a missing one becomes empty text and
// matches nothing. Within a rule the ending is tried before the MIME words, yet an earlier rule's
// MIME word beats a later rule's ending: "a.zip" with "application/pdf" gives "pdf".
QString fileTypeSlug(const std::optional<QString>& name, const std::optional<QString>& mime)
{
    const QString n = name.value_or(QString()).toLower();
    const QString m = mime.value_or(QString()).toLower();
    for (const FileSlugRule& rule : fileSlugRules()) {
        for (const char* ending : rule.endings)
            if (n.endsWith(QLatin1String(ending))) return QLatin1String(rule.slug);
        for (const char* word : rule.mimeWords)
            if (m.contains(QLatin1String(word))) return QLatin1String(rule.slug);
    }
    return QStringLiteral("file");
}

QColor fileTypeTint(const QString& slug, bool dark)
{
    struct Tint {
        const char* slug;
        const char* light;
        const char* dark;
    };
    static const std::array<Tint, 10> tints = {{{"pdf", "#C4534E", "#E0766F"},
                                                {"md", "#E07A35", "#F0954F"},
                                                {"doc", "#6E7F92", "#8FA0B5"},
                                                {"sheet", "#6F8E5D", "#93B37C"},
                                                {"slides", "#C29249", "#D9AC62"},
                                                {"code", "#6E7F92", "#8FA0B5"},
                                                {"archive", "#C29249", "#D9AC62"},
                                                {"audio", "#8D877D", "#A49D8F"},
                                                {"video", "#9C87A8", "#B4A0C0"},
                                                {"file", "#9C968B", "#AEA89C"}}};
    for (const Tint& t : tints)
        if (slug == QLatin1String(t.slug)) return QColor(QLatin1String(dark ? t.dark : t.light));
    // An unknown slug gets the same pair as "file", so the two places must be changed together.
    return QColor(QLatin1String(dark ? "#AEA89C" : "#9C968B"));
}
