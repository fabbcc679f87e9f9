/*
 * Writes pasted pictures to disk and deletes each one once nothing claims its path. write()
 * records the path with its conversation and watches that conversation's staged list and messages;
 * a change in either runs settle(), which claims what unsent messages show, reads the claimed
 * paths and removes the other files. The keys of chatOf_ are cleaned paths, and both the message
 * check and the claims are matched against them in that form.
 */
#include "app/features/chat/logic/composer/pasted_files.h"

#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/messages/message_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <set>

namespace {

// The path must already be cleaned, as only the message's side is cleaned here: a localPath of
// "/tmp/a/../p.png" matches "/tmp/p.png".
bool showsFile(const Message& message, const QString& path)
{
    if (message.localStatus != LocalStatus::sending && message.localStatus != LocalStatus::failed) return false;
    for (const Fragment& f : message.fragments)
        if (const auto* media = f.as<MediaFragment>(); media && media->localPath && QDir::cleanPath(*media->localPath) == path)
            return true;
    return false;
}

} // namespace

PastedFiles::PastedFiles(ProviderContainer& scope, QString folder) : scope_(scope), folder_(std::move(folder)) {}

std::optional<QString> PastedFiles::write(const QString& chatId, const QByteArray& bytes, const QString& ext, int64_t nowMs)
{
    if (!QDir().mkpath(folder_)) return std::nullopt;
    QString path = pastedImagePath(folder_, nowMs, ext);
    while (QFileInfo::exists(path)) path = pastedImagePath(folder_, ++nowMs, ext);
    // QSaveFile puts the bytes under the final name only on commit, so a short or failed write
    // leaves no partial picture there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) return std::nullopt;
    path = QDir::cleanPath(path);
    // From here on the file lasts only while its path is claimed, so the caller has to stage it
    // before the next settle().
    chatOf_[path] = chatId;
    watch(chatId);
    return path;
}

void PastedFiles::watch(const QString& chatId)
{
    // One pair of subscriptions serves a conversation, however many pictures are pasted into it.
    if (watches_.count(chatId)) return;
    Watch& w = watches_[chatId];
    w.staged = scope_.listen(chatComposerAttachmentDraftProvider(chatId), [this](const QList<PickedFile>&) { settle(); });
    w.messages = scope_.listen(messageProvider(chatId), [this](const MessageState&) { settle(); });
}

bool PastedFiles::shown(const QString& path, const QString& chatId)
{
    for (const Message& m : scope_.read(messageProvider(chatId)).items)
        if (showsFile(m, path)) return true;
    return false;
}

void PastedFiles::settle()
{
    // A read below may build a provider, whose first value its listener hands back here.
    if (settling_) return;
    settling_ = true;
    // What a sending or failed message shows is claimed here, so that a clean-up of the cache
    // leaves it too; the new claims come before the old ones go.
    const std::shared_ptr<TempWorkClaims> claims = scope_.read(tempWorkClaimsProvider);
    std::map<QString, TempWorkClaim> shownNow;
    for (const auto& [path, chat] : chatOf_)
        if (shown(path, chat)) shownNow.emplace(path, claims->claim(path));
    shown_.swap(shownNow);
    // After the swap this map holds the previous round's claims. They must go before paths() is
    // read, or a message that has since been sent would still keep its file.
    shownNow.clear();
    // Claimed now: shown, staged, or read by a send.
    const QStringList claimed = claims->paths();
    std::set<QString> chats;
    for (auto it = chatOf_.begin(); it != chatOf_.end();) {
        if (claimed.contains(it->first)) {
            chats.insert(it->second);
            ++it;
            continue;
        }
        QFile::remove(it->first);
        it = chatOf_.erase(it);
    }
    // A conversation with no file left loses its entry and both subscriptions with it; the next
    // write() there starts new ones.
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (chats.count(it->first)) ++it;
        else it = watches_.erase(it);
    }
    settling_ = false;
}

QStringList PastedFiles::held() const
{
    QStringList out;
    for (const auto& [path, chat] : chatOf_) out << path;
    return out;
}

const Provider<std::shared_ptr<PastedFiles>> pastedFilesProvider{"pastedFiles", [](Ref& ref) {
    return std::make_shared<PastedFiles>(ref.container(), pastedFilesFolder(QDir::tempPath()));
}};
