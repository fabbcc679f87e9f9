/*
 * Turns a crash event into the JSON the ingest reads, and back again. toJson leaves out optional
 * parts that are absent but still writes an empty list, so fromJson can tell none from empty.
 * Reading is lenient with texts: a missing or wrongly typed one becomes a default or none. Both
 * directions spell out the same keys separately, so a key renamed on one side has to be renamed on
 * the other.
 */
#include "app/core/crash_reports/crash_event.h"

namespace {

// An absent value writes no key at all rather than a null, which readText turns back into none.
void putText(Json& out, const char* key, const std::optional<QString>& value)
{
    if (value) out[key] = json::toStd(*value);
}

// A number or a null under the key counts as absent, just like a missing key; nothing is converted
// to text.
std::optional<QString> readText(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || !v->is_string()) return std::nullopt;
    return json::toQString(v->get<std::string>());
}

Json framesJson(const QList<CrashFrame>& frames)
{
    Json out = Json::array();
    for (const CrashFrame& f : frames) {
        Json frame = Json::object();
        putText(frame, "filename", f.filename);
        putText(frame, "abs_path", f.absPath);
        putText(frame, "function", f.function);
        out.push_back(std::move(frame));
    }
    return out;
}

// Without a "frames" array the result is an empty list, not none; whether there is a stack at all
// is for the caller to decide first.
QList<CrashFrame> framesOf(const Json& stacktrace)
{
    QList<CrashFrame> frames;
    if (const Json* list = json::find(stacktrace, "frames"); list && list->is_array())
        for (const Json& f : *list) frames << CrashFrame{readText(f, "filename"), readText(f, "abs_path"), readText(f, "function")};
    return frames;
}

} // namespace

Json CrashEvent::toJson() const
{
    Json out = Json::object();
    out["event_id"] = json::toStd(eventId);
    // Converted to UTC first: noon at UTC+2 is written as 10:00:00.000 with a trailing Z, so the
    // instant survives a reader in another time zone.
    out["timestamp"] = json::toStd(timestamp.toUTC().toString(Qt::ISODateWithMs));
    out["platform"] = "native";
    out["level"] = json::toStd(level);
    out["release"] = json::toStd(release);
    out["environment"] = json::toStd(environment);
    if (message) out["message"] = {{"formatted", json::toStd(*message)}};
    if (exceptions) {
        Json values = Json::array();
        for (const CrashException& e : *exceptions) {
            Json item = {{"type", json::toStd(e.type)}};
            putText(item, "value", e.value);
            if (e.frames) item["stacktrace"] = {{"frames", framesJson(*e.frames)}};
            values.push_back(std::move(item));
        }
        out["exception"] = {{"values", std::move(values)}};
    }
    if (breadcrumbs) {
        Json values = Json::array();
        for (const CrashBreadcrumb& b : *breadcrumbs) {
            Json item = {{"data", b.data}};
            putText(item, "message", b.message);
            values.push_back(std::move(item));
        }
        out["breadcrumbs"] = {{"values", std::move(values)}};
    }
    // The stack travels as one thread marked current; fromJson takes it back from the first entry
    // of "values".
    if (stack)
        out["threads"] = {{"values", Json::array({{{"current", true}, {"stacktrace", {{"frames", framesJson(*stack)}}}}})}};
    if (userId) out["user"] = {{"id", json::toStd(*userId)}};
    Json tagMap = Json::object();
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) tagMap[json::toStd(it.key())] = json::toStd(it.value());
    out["tags"] = std::move(tagMap);
    out["contexts"] = contexts;
    return out;
}

CrashEvent CrashEvent::fromJson(const Json& j)
{
    CrashEvent e;
    e.eventId = readText(j, "event_id").value_or(QString());
    e.timestamp = QDateTime::fromString(readText(j, "timestamp").value_or(QString()), Qt::ISODateWithMs);
    e.level = readText(j, "level").value_or(QStringLiteral("error"));
    e.release = readText(j, "release").value_or(QString());
    e.environment = readText(j, "environment").value_or(QString());
    if (const Json* m = json::find(j, "message"); m && m->is_object()) e.message = readText(*m, "formatted");
    // The contains() check has to come first: [] on a const object requires the key to exist.
    if (const Json* ex = json::find(j, "exception"); ex && ex->is_object() && ex->contains("values")) {
        QList<CrashException> list;
        for (const Json& item : (*ex)["values"]) {
            CrashException c;
            c.type = readText(item, "type").value_or(QString());
            c.value = readText(item, "value");
            // A stack trace without "frames" leaves the exception's frames at none, so toJson
            // writes no "stacktrace" for it.
            if (const Json* st = json::find(item, "stacktrace"); st && st->is_object() && st->contains("frames")) c.frames = framesOf(*st);
            list << c;
        }
        e.exceptions = list;
    }
    if (const Json* b = json::find(j, "breadcrumbs"); b && b->is_object() && b->contains("values")) {
        QList<CrashBreadcrumb> list;
        for (const Json& item : (*b)["values"])
            list << CrashBreadcrumb{readText(item, "message"), item.value("data", Json::object())};
        e.breadcrumbs = list;
    }
    // Threads after the first are ignored. Unlike with exceptions, a stack trace object without
    // "frames" gives an empty stack here, not none.
    if (const Json* t = json::find(j, "threads"); t && t->is_object())
        if (const Json* values = json::find(*t, "values"); values && values->is_array() && !values->empty())
            if (const Json* st = json::find(values->front(), "stacktrace"); st && st->is_object()) e.stack = framesOf(*st);
    if (const Json* u = json::find(j, "user"); u && u->is_object()) e.userId = readText(*u, "id");
    // A tag whose value is not a string is skipped, and the other tags are still read.
    if (const Json* t = json::find(j, "tags"); t && t->is_object())
        for (const auto& [k, v] : t->items())
            if (v.is_string()) e.tags.insert(QString::fromStdString(k), json::toQString(v.get<std::string>()));
    if (const Json* c = json::find(j, "contexts"); c && c->is_object()) e.contexts = *c;
    return e;
}
