/*
 * Decides whether an event is sent, at which level, and with which texts masked. beforeSendHook
 * drives it: the noise rules run first on the raw texts, then the level is lowered if needed, and
 * masking comes last. The rules look at exception values alone, so an event that carries just a
 * message is neither dropped nor lowered. Rules are small predicates joined by containsAll,
 * matches and either, and a new condition is added by composing these.
 */
#include "app/core/crash_reports/crash_filter.h"

#include <QRegularExpression>

#include <functional>

namespace {

using TextTest = std::function<bool(const QString&)>;

// True when one exception value passes the test; an absent value is tested as empty.
bool anyExceptionValue(const CrashEvent& event, const TextTest& test)
{
    if (!event.exceptions) return false;
    for (const CrashException& e : *event.exceptions)
        if (test(e.value.value_or(QString()))) return true;
    return false;
}

// The parts may appear in any order but with exact case. They are held by value because the
// returned test outlives this call.
TextTest containsAll(QStringList parts)
{
    return [parts = std::move(parts)](const QString& value) {
        for (const QString& p : parts)
            if (!value.contains(p)) return false;
        return true;
    };
}

// The pattern is compiled once, when the rule is built, and may match anywhere in the value. The
// dot does not cross a line break, so a pattern with ".*" has to match within one line.
TextTest matches(const QString& pattern)
{
    return [re = QRegularExpression(pattern)](const QString& value) { return re.match(value).hasMatch(); };
}

TextTest either(TextTest a, TextTest b)
{
    return [a = std::move(a), b = std::move(b)](const QString& value) { return a(value) || b(value); };
}

// Our own HTTP client's texts for the same conditions: "HttpError(HttpErrorKind.…, status …: …)".
const QString kOwnConnection = QStringLiteral("HttpError(HttpErrorKind.connectionError");

// Each entry is enough on its own to drop an event. Where two texts are joined by either, they are
// two wordings of one condition. The own-client prefix contains "(" and ".", so it is escaped
// inside a pattern but used as it is in containsAll. For example, a value starting with that
// prefix and going on with "Host abc not found" is dropped.
const std::vector<TextTest>& discardable()
{
    static const std::vector<TextTest> rules{
        containsAll({"Failed to load font with url"}),
        containsAll({"Clipboard error", "Unable to open clipboard"}),
        either(containsAll({"Failed host lookup"}),
               matches(QRegularExpression::escape(kOwnConnection) + QStringLiteral(".*Host \\S+ not found"))),
        either(containsAll({"Connection terminated during handshake"}),
               containsAll({kOwnConnection, QStringLiteral("SSL handshake failed")})),
        containsAll({"ClientException with SocketException"}),
        containsAll({"WebSettingsWrapper cannot be cast to", "ContentSettingsAdapter"}),
    };
    return rules;
}

// Both parts must occur in the same exception's value: a 404 in one exception and "media." in
// another do not count.
bool isMediaNotFound(const CrashEvent& event)
{
    return anyExceptionValue(event, either(containsAll({"Invalid statusCode: 404", "media."}),
                                           containsAll({"HttpErrorKind.badResponse, status 404", "media."})));
}

// Matches 503 alone; a value with "HttpErrorKind.badResponse, status 502" keeps its level.
bool isTransientServerError(const CrashEvent& event)
{
    return anyExceptionValue(event, either(containsAll({"HTTP Client Error with status code: 503"}),
                                           containsAll({"HttpErrorKind.badResponse, status 503"})));
}

// None stays none instead of becoming an empty text, which toJson would write out as a value.
std::optional<QString> maskOptional(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    return maskUserPaths(*text);
}

void maskFrames(QList<CrashFrame>& frames)
{
    for (CrashFrame& f : frames) {
        f.filename = maskOptional(f.filename);
        f.absPath = maskOptional(f.absPath);
        f.function = maskOptional(f.function);
    }
}

// Every text inside a value (keys included), at any depth.
Json maskJson(const Json& value)
{
    if (value.is_string()) return json::toStd(maskUserPaths(json::toQString(value.get<std::string>())));
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(maskJson(item));
        return out;
    }
    // Rebuilt rather than edited in place because keys change too. Two keys that mask to the same
    // text end up as one entry, the later value replacing the earlier.
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) out[json::toStd(maskUserPaths(json::toQString(key)))] = maskJson(item);
        return out;
    }
    return value;
}

} // namespace

// Replaces each match in the text: "/home/bob/a:/Users/eva/b" becomes
// "/home/<user>/a:/Users/<user>/b". Running it on masked text changes nothing, since "<user>" is
// replaced by itself.
QString maskUserPaths(const QString& text)
{
    static const QRegularExpression home(QStringLiteral("(/Users/|/home/)[^/]+(/)"));
    QString out = text;
    out.replace(home, QStringLiteral("\\1<user>\\2"));
    return out;
}

bool isDiscardableNoise(const CrashEvent& event)
{
    for (const TextTest& rule : discardable())
        if (anyExceptionValue(event, rule)) return true;
    return false;
}

bool isNonActionableNoise(const CrashEvent& event)
{
    // Qt reports neither a layout overflow nor a selection-container failure as an error, so
    // those two rules have nothing to match here.
    return isMediaNotFound(event) || isTransientServerError(event);
}

CrashEvent beforeSendStripPII(CrashEvent event)
{
    // Every text of the event: an exception's text or a failure's context names paths as often
    // as a frame does.
    event.message = maskOptional(event.message);
    if (event.exceptions) {
        for (CrashException& e : *event.exceptions) {
            e.type = maskUserPaths(e.type);
            e.value = maskOptional(e.value);
            if (e.frames) maskFrames(*e.frames);
        }
    }
    if (event.stack) maskFrames(*event.stack);
    if (event.breadcrumbs) {
        for (CrashBreadcrumb& b : *event.breadcrumbs) {
            b.message = maskOptional(b.message);
            b.data = maskJson(b.data);
        }
    }
    // A map's keys cannot be changed in place, so the masked tags go into a new map that then
    // replaces the old one.
    QMap<QString, QString> tags;
    for (auto it = event.tags.constBegin(); it != event.tags.constEnd(); ++it) tags.insert(maskUserPaths(it.key()), maskUserPaths(it.value()));
    event.tags = std::move(tags);
    event.contexts = maskJson(event.contexts);
    return event;
}

// Dropping is tested before lowering, so an event that fits both kinds is dropped. Lowering
// changes nothing but the level, and applies to a fatal event as well.
std::optional<CrashEvent> beforeSendHook(CrashEvent event)
{
    if (isDiscardableNoise(event)) return std::nullopt;
    if (isNonActionableNoise(event)) event.level = QStringLiteral("info");
    return beforeSendStripPII(std::move(event));
}
