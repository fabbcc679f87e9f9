#pragma once
// Ids inside REST paths: every character outside the unreserved set is percent-encoded, so an
// id cannot add segments, a query or a fragment. Empty, "." and ".." are refused.
//
//   api.get("/chats/" + encodePathSegment(chatId) + "/messages");

#include <QString>

#include <stdexcept>

class InvalidPathSegment : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

QString encodePathSegment(const QString& segment);
