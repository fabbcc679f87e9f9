/*
 * Builds a message with a single text fragment from the given values, leaving other fields at
 * their defaults.
 */
#include "chat_db_fixture.h"

namespace chattest {

Message textMessage(QString id, QString chatId, int64_t emittedAt, QString text, QString senderId)
{
    Message m;
    m.id = std::move(id);
    m.chatId = std::move(chatId);
    m.senderId = std::move(senderId);
    m.emittedAt = emittedAt;
    m.fragments = {TextFragment{std::move(text)}};
    return m;
}

} // namespace chattest
