#pragma once
// The service's refusal carried in the body of an HTTP error status: {"code": ..., "msg": "..."}.
// The group and agent-settings calls report such refusals by their text instead of the status.

#include "platform/http/http_types.h"

#include <QString>

#include <cstdint>
#include <optional>

struct ServiceRefusal {
    int64_t code = 0; // an integer as sent, else its text parsed as one, else 0
    QString msg;
};

// Present only when the error has a response whose body is an object with a text "msg".
std::optional<ServiceRefusal> serviceRefusalIn(const HttpError& error);
