#pragma once
// Chat archives as another installation would hand them over: the wire files of an archive
// ("manifest.json", "conversations.json", "messages.jsonl") written into a zip with libzip, for
// the restore page's cases (another account's archive, a newer format, no conversation list),
// and a file that is no archive at all.
//
//   const QString path = writeArchiveFixture(dir.file("ben.zip"), {.ownerUserId = benId});

#include "platform/json/json.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

#include <zip.h>

namespace testsupport {

struct ArchiveFixtureChat {
    QString chatId;
    QString title;
    QString type = QStringLiteral("direct");
    int messages = 1;
};

struct ArchiveFixture {
    QString ownerUserId;
    int formatVersion = 1;
    int64_t exportedAtMs = 1'773'306'300'000; // 2026-03-12 09:05 UTC
    std::vector<ArchiveFixtureChat> chats{{QStringLiteral("c-ben-1"), QStringLiteral("Ben's notes")}};
    bool withConversationList = true;
};

inline QString writeArchiveFixture(const QString& path, const ArchiveFixture& a)
{
    Json conversations = Json::array();
    QByteArray lines;
    int64_t total = 0;
    int64_t at = a.exportedAtMs - 60'000;
    for (const ArchiveFixtureChat& c : a.chats) {
        conversations.push_back({{"chat_id", c.chatId.toStdString()}, {"type", c.type.toStdString()}, {"title", c.title.toStdString()},
                                 {"avatar_url", ""}, {"message_count", c.messages}, {"first_emitted_at", at}, {"last_emitted_at", at}});
        for (int i = 0; i < c.messages; ++i, ++total) {
            const Json line{{"chat_id", c.chatId.toStdString()}, {"message_id", (c.chatId + "-m" + QString::number(i)).toStdString()},
                            {"sender_id", a.ownerUserId.toStdString()}, {"emitted_at", at + i},
                            {"body", Json::array({{{"kind", "text"}, {"text", "line " + std::to_string(i)}}})}};
            lines += QByteArray::fromStdString(line.dump()) + '\n';
        }
    }
    const Json manifest{{"format_version", a.formatVersion}, {"app_version", "0.0.0"}, {"owner_user_id", a.ownerUserId.toStdString()},
                        {"exported_at", a.exportedAtMs}, {"scope", "all"}, {"conversation_count", a.chats.size()},
                        {"message_count", total}, {"first_emitted_at", at}, {"last_emitted_at", at},
                        {"media", {{"included", 0}, {"expired", 0}}}};
    std::vector<std::pair<const char*, QByteArray>> entries{{"manifest.json", QByteArray::fromStdString(manifest.dump())},
                                                             {"messages.jsonl", lines}};
    if (a.withConversationList) entries.push_back({"conversations.json", QByteArray::fromStdString(conversations.dump())});
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) return {};
    for (const auto& [name, bytes] : entries) {
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        zip_file_add(z, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    }
    // The buffers are read while closing.
    zip_close(z);
    return path;
}

// A file with the archive's extension that holds no zip.
inline QString writeNotAnArchive(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write("these are holiday notes, not a chat archive\n");
    return path;
}

} // namespace testsupport
