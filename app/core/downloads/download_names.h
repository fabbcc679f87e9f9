#pragma once
// How a kept file is named and labelled: chat attachment and mini-app download names, safe
// names, the kind and filter category of a file by its extension, and the text forms of sizes
// and times. Pure functions; nothing here touches the disk.
//
//   QString name = zandelDownloadName("text/csv", std::nullopt, "https://h/files/");  // "files.csv"
//   bool shown = categoryMatchesName(DownloadCategory::media, "song.mp3");

#include <QString>

#include <cstdint>
#include <optional>

class AppLocalizations;

enum class DownloadKind { image, audio, video, pdf, doc, sheet, slides, archive, other };
// Also the order of the downloads page's filter chips.
enum class DownloadCategory { all, image, media, document, archive, other, sticker };
inline constexpr DownloadCategory kDownloadCategories[] = {DownloadCategory::all,     DownloadCategory::image,
                                                           DownloadCategory::media,   DownloadCategory::document,
                                                           DownloadCategory::archive, DownloadCategory::other,
                                                           DownloadCategory::sticker};

DownloadKind downloadKindFromName(const QString& fileName);
DownloadCategory downloadCategoryOf(DownloadKind kind);
// True for `all`; `sticker` never matches (the page treats it apart).
bool categoryMatchesName(DownloadCategory category, const QString& fileName);
QString downloadKindLabel(const AppLocalizations& l10n, DownloadKind kind);
QString downloadCategoryLabel(const AppLocalizations& l10n, DownloadCategory category);
// In the active language.
QString downloadKindLabel(DownloadKind kind);
QString downloadCategoryLabel(DownloadCategory category);

// "" below 1 byte, "512 B", "1.5 KB", "100 KB", "120 MB"; GB is the largest unit.
QString humanFileSize(int64_t bytes);
// "" for nothing or <= 0; in the year of now (the current one by default) "Md Hm", in another
// year "yMd", in the active language.
QString downloadTimeLabel(std::optional<int64_t> ms, std::optional<int64_t> nowMs = std::nullopt);

// None for a name with nothing safe left; cut to 80 characters keeping an extension of up to
// 12 with its dot.
std::optional<QString> safeAttachmentFileName(const std::optional<QString>& name);
// kind_label_yyyyMMdd_HHmmss.ext, or a "file" attachment's own safe name. From the second
// attachment of its kind in a message on, the position (1-based) follows the stamp, so each
// one gets a name of its own.
QString composeChatDownloadName(const QString& label, int64_t timeMs, const QString& kind,
                                const std::optional<QString>& ownName, int positionOfKind = 0);
QString buildDownloadFilename(const QString& prefix, int64_t timeMs, const QString& extension, const QString& kindWord);
// The name a mini-app window's download is kept under: the suggested name, else the URL's last
// path segment (http and https only), else "download"; an extension from the MIME type when the
// name has none.
QString zandelDownloadName(const std::optional<QString>& mimeType, const std::optional<QString>& suggestedName,
                           const std::optional<QString>& url);
// Without the dot; empty for an unknown type. "Image/PNG; charset=x" gives "png".
QString extensionForMimeType(const std::optional<QString>& mimeType);
