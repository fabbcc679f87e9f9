#pragma once
// The service's refusal: a non-zero code in the response envelope {code, msg, data}.
//
//   try { co_await api.get("/users/me"); }
//   catch (const ApiException& e) { if (e.code() == 10011) wait(e.data()); }

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class ApiException : public std::exception {
public:
    ApiException(int64_t code, QString msg, std::optional<QString> path = std::nullopt,
                 std::optional<Json> data = std::nullopt);

    int64_t code() const { return code_; }
    // The envelope's "msg"; empty when it has none.
    const QString& msg() const { return msg_; }
    // The request path as the caller gave it, relative to the API base.
    const std::optional<QString>& path() const { return path_; }
    // The envelope's "data" when it is an object ("retry_after_seconds", ...).
    const std::optional<Json>& data() const { return data_; }

    // "ApiException(code: 40001, msg: x, path: /chats)"; ", path: ..." only with a path.
    QString toString() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int64_t code_;
    QString msg_;
    std::optional<QString> path_;
    std::optional<Json> data_;
    std::string what_;
};

// The service's "no such thing" answer: HTTP status 404, or an envelope with code 404. A rate
// limit, a server fault or a lost connection is not one.
bool isNotFoundAnswer(const std::exception_ptr& error);
