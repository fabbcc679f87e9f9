#pragma once
// One mini app that an agent has published.

#include "platform/json/json.h"

#include <QString>

struct Zandel {
    QString name; // sanitised
    QString iconUrl;
    QString url;

    static Zandel fromJson(const Json& j);

    bool operator==(const Zandel&) const = default;
};
