/*
 * Sorts messages already fetched into text and file hits, and tests conversations by name. The two
 * use different matching: messages need a case-folded substring, while names go through
 * searchMatches.
 */
#include "app/features/chat/logic/chat_search_results.h"

#include "app/core/utils/name_search.h"

MessageHits classifyMessageHits(const std::vector<Message>& messages, const QString& query)
{
    MessageHits hits;
    // The same folding as the stored-message search, so every row it returns is classified.
    const QString q = query.trimmed().toCaseFolded();
    if (q.isEmpty()) return hits;
    for (const Message& m : messages) {
        std::optional<QString> text;
        std::optional<QString> file;
        for (const Fragment& f : m.fragments) {
            if (const auto* t = f.as<TextFragment>()) {
                // The empty check keeps the first matching fragment; later ones are ignored.
                if (!text && t->text.toCaseFolded().contains(q)) text = t->text;
            } else if (const auto* media = f.as<MediaFragment>()) {
                // A missing name becomes empty, which cannot contain the non-empty query.
                const QString name = media->name.value_or(QString());
                if (!file && media->kind == u"file" && name.toCaseFolded().contains(q)) file = name;
            }
        }
        // One message can land in both lists.
        if (text) hits.textHits.append({m, *text});
        if (file) hits.fileHits.append({m, *file});
    }
    return hits;
}

bool matchesChatTitle(const Chat& chat, const QString& query, const QString& extraName)
{
    const QString q = query.trimmed();
    if (q.isEmpty()) return false;
    if (searchMatches(chat.title, q)) return true;
    if (!extraName.isEmpty() && searchMatches(extraName, q)) return true;
    // Without a peer the nickname stays empty and the result is false.
    const QString nickname = chat.peer ? chat.peer->nickname : QString();
    return !nickname.isEmpty() && searchMatches(nickname, q);
}
