/*
 * Turns the service's version record into a RemoteAppVersion and picks the text to show from it.
 * Missing version codes become 0 and unusable translations are dropped, so after parsing
 * descriptionFor works on an object holding only strings and falls back to the plain description.
 */
#include "app/features/app_update/data/remote_app_version.h"

#include "app/core/l10n_values/localized_values.h"

#include <cmath>

namespace {

// Whole numbers as sent; a number with a fraction is truncated.
int64_t readTruncated(const Json& j, std::string_view key)
{
    const Json* v = json::find(j, key);
    if (!v) return 0;
    // 42.9 gives 42 and -1.5 gives -1. NaN and infinity are refused first, because casting them to
    // an integer is undefined.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) throw json::JsonTypeError(std::string(key), "integer", "number");
        return static_cast<int64_t>(std::trunc(d));
    }
    return json::as<int64_t>(*v, key);
}

// Keys of any kind become text; values that are not text are left out.
Json readDescriptions(const Json& j)
{
    const Json* v = json::find(j, "description_i18n");
    Json out = Json::object();
    if (!v || !v->is_object()) return out;
    for (auto it = v->begin(); it != v->end(); ++it)
        if (it.value().is_string()) out[it.key()] = it.value();
    return out;
}

} // namespace

RemoteAppVersion RemoteAppVersion::fromJson(const Json& j)
{
    if (!j.is_object()) throw json::JsonTypeError("version", "object", j.type_name());
    RemoteAppVersion v;
    v.versionName = json::read<QString>(j, "version_name");
    v.versionCode = readTruncated(j, "version_code");
    v.minVersionCode = readTruncated(j, "min_version_code");
    v.downloadUrl = json::read<QString>(j, "download_url");
    v.description = json::read<QString>(j, "description");
    v.descriptionI18n = readDescriptions(j);
    return v;
}

QString RemoteAppVersion::descriptionFor(const QString& languageTag) const
{
    // An empty translation counts as none, so the plain description is shown instead of a blank.
    if (std::optional<QString> text = resolveLocalizedText(&descriptionI18n, languageTag); text && !text->isEmpty())
        return *text;
    return description;
}
