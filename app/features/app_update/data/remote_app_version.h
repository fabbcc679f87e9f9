#pragma once
// The newest build the service knows for a platform, as its version record describes it.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>

struct RemoteAppVersion {
    QString versionName;
    int64_t versionCode = 0;
    int64_t minVersionCode = 0;
    QString downloadUrl;
    QString description;
    Json descriptionI18n = Json::object(); // language tag -> text

    // Raises json::JsonTypeError for a field of the wrong type.
    static RemoteAppVersion fromJson(const Json& j);

    // The localised description for the tag (with its fallbacks), else the plain one.
    QString descriptionFor(const QString& languageTag) const;
};
