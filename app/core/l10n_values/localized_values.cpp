/*
 * Picks a usable value from a JSON object keyed by language, and turns exceptions into a sentence
 * for the user. Both resolvers run through search() and differ only in the pick function that
 * judges a candidate. humanError() goes from specific to general: the service code's text, the
 * service's own message, the bare code, the transport failure, then the generic sentence.
 */
#include "app/core/l10n_values/localized_values.h"

#include "app/core/text/catalogue_texts.h"
#include "platform/http/http_types.h"

#include <cmath>
#include <limits>

namespace {

QStringList chainFor(const QString& tag)
{
    if (tag == u"zh-Hant") return {"zh-Hant", "zh", "en"};
    if (tag == u"zh") return {"zh", "en"};
    // Tags are matched as written, with no regional fallback: "ja" gives ja, en, zh, and "zh-TW"
    // gives zh-TW, en, zh without trying zh-Hant in this chain.
    return {tag, "en", "zh"};
}

const QStringList& fixedOrder()
{
    static const QStringList order{"zh", "zh-Hant", "en", "ja", "es", "ko"};
    return order;
}

// Applies pick to the values under the chain, the fixed order, then every value in map order.
template <typename Pick> auto search(const Json* map, const QString& tag, Pick pick) -> decltype(pick(*map))
{
    // The return type is pick's optional, so the empty braces mean that nothing was found.
    if (!map || !map->is_object() || map->empty()) return {};
    for (const QStringList& tags : {chainFor(tag), fixedOrder()})
        for (const QString& t : tags) {
            auto it = map->find(t.toStdString());
            if (it == map->end()) continue;
            // A present but unusable value does not end the search: for "ja", {"ja": " ", "en":
            // "Hi"} gives "Hi".
            if (auto v = pick(*it)) return v;
        }
    // Reaches languages in neither list, such as a map that holds only "fr".
    for (const auto& [key, value] : map->items())
        if (auto v = pick(value)) return v;
    return {};
}

// Non-strings and texts of nothing but whitespace count as absent, which makes search() move on to
// the next language.
std::optional<QString> trimmedText(const Json& v)
{
    if (!v.is_string()) return std::nullopt;
    QString t = json::toQString(v.get<std::string>()).trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

} // namespace

std::optional<QString> resolveLocalizedText(const Json* map, const QString& tag)
{
    return search(map, tag, [](const Json& v) { return trimmedText(v); });
}

const QStringList& emptyLocalizedList()
{
    // A static object, so the returned reference stays valid after the call.
    static const QStringList empty;
    return empty;
}

QStringList resolveLocalizedList(const Json* map, const QString& tag)
{
    // Unusable items are dropped one by one: ["a", "", 3] becomes ["a"]. A list with nothing left
    // counts as absent, so another language gets its turn.
    auto found = search(map, tag, [](const Json& v) -> std::optional<QStringList> {
        if (!v.is_array()) return std::nullopt;
        QStringList out;
        for (const auto& item : v)
            if (auto t = trimmedText(item)) out << *t;
        if (out.isEmpty()) return std::nullopt;
        return out;
    });
    return found ? *found : emptyLocalizedList();
}

std::optional<int> retryAfterSeconds(const ApiException& e)
{
    if (!e.data() || !e.data()->is_object()) return std::nullopt;
    auto it = e.data()->find("retry_after_seconds");
    if (it == e.data()->end() || !it->is_number()) return std::nullopt;
    // Fractions are cut, not rounded: 1.9 becomes 1, while 0.9 becomes 0 and is refused below.
    double seconds = it->is_number_float() ? std::trunc(it->get<double>()) : static_cast<double>(it->get<int64_t>());
    // Written as a negation so that NaN, which fails every comparison, is refused as well.
    if (!(seconds >= 1)) return std::nullopt;
    // Clamped before the cast, because converting a double outside the range of int is undefined.
    if (seconds > std::numeric_limits<int>::max()) seconds = std::numeric_limits<int>::max();
    return static_cast<int>(seconds);
}

// Several codes share one sentence on purpose of the table's layout: fallthrough cases group them.
// An unlisted code gives nullopt, which lets humanError() fall back to the service's message.
std::optional<QString> localizedApiError(const AppLocalizations& l, const ApiException& e)
{
    using namespace catalogue;
    switch (e.code()) {
    case 1: return l.errorGeneric();
    case 400: return l.errorBadRequest();
    case 401: return l.errorSessionExpired();
    case 403: return l.errorForbidden();
    case 404: return l.errorNotFound();
    case 409: return l.errorConflict();
    case 10003:
    case 10004: return l.errorSessionExpired();
    case 10010: return authSmsInvalidPhone(l);
    case 10011: {
        // The wait is named only when the service sent a usable number of seconds; otherwise the
        // wording without a number is used.
        const auto seconds = retryAfterSeconds(e);
        return seconds ? authSmsTooFrequentRetry(l, *seconds) : authSmsTooFrequent(l);
    }
    case 10012: return authSmsWrongCode(l);
    case 10013: return authSmsCodeExpired(l);
    case 10014: return authSmsRegionUnsupported(l);
    case 10015: return authSmsChannelMaintenance(l);
    case 10020: return authEmailInvalid(l);
    case 10021: return authEmailChannelMaintenance(l);
    case 10023: return authEmailTaken(l);
    case 10025: return authEmailAlreadyBound(l);
    case 10030: return agentImageErrorUnavailable(l);
    case 10031: return agentImageErrorNotFound(l);
    case 12001: return contactsErrorSelfFriend(l);
    case 12002: return contactsUserNotFound(l);
    case 12003: return contactsErrorAlreadyFriends(l);
    case 12004: return contactsErrorRequestNotFound(l);
    case 12005: return l.errorForbidden();
    case 12006: return contactsErrorRequestNotPending(l);
    case 12007: return contactsErrorNotFriends(l);
    case 12008: return contactsErrorGreetingTooLong(l);
    case 12009: return contactsErrorRemarkTooLong(l);
    case 15001: return l.errorFileTypeNotAllowed();
    case 15002: return l.errorFileTooLarge();
    case 19001: return l.chatErrorConversationNotFound();
    case 19002:
    case 19004:
    case 19011:
    case 19015:
    case 19016:
    case 19020: return l.errorBadRequest();
    case 19003: return l.chatErrorInvalidGroupName();
    case 19005: return l.chatGroupMemberLimitReached();
    case 19006: return l.chatErrorMembersNotFriends();
    case 19007: return l.errorRequestFailed();
    case 19008: return l.chatErrorNotGroupOwner();
    case 19009: return l.chatErrorCannotRemoveSelf();
    case 19010: return l.chatErrorInvalidGroupDescription();
    case 19012: return l.chatErrorPeerNotFriend();
    case 19013: return l.errorForbidden();
    case 19017: return l.chatErrorGroupNicknameTooLong();
    case 19018: return l.chatErrorNotOwnerOrAdmin();
    case 19019: return l.chatErrorInvalidAnnouncement();
    default: return std::nullopt;
    }
}

QString humanError(const std::exception& error)
{
    const AppLocalizations& l = appL10n();
    // The dynamic type decides, so a caller may pass any exception by its base reference.
    if (const auto* api = dynamic_cast<const ApiException*>(&error)) {
        if (auto text = localizedApiError(l, *api)) return *text;
        if (!api->msg().isEmpty()) return api->msg();
        return l.errorWithCode(static_cast<int>(api->code()));
    }
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        switch (http->kind()) {
        case HttpErrorKind::connectTimeout:
        case HttpErrorKind::sendTimeout:
        case HttpErrorKind::receiveTimeout: return l.errorNetworkTimeout();
        case HttpErrorKind::badCertificate: return l.errorBadCertificate();
        case HttpErrorKind::badResponse: return l.errorRequestFailed();
        case HttpErrorKind::cancel: return l.errorRequestCancelled();
        case HttpErrorKind::connectionError: return l.errorNetworkConnection();
        case HttpErrorKind::unknown: return l.errorRequestFailed();
        }
    }
    return l.errorGeneric();
}

QString humanError(const std::exception_ptr& error)
{
    try {
        // Rethrowing is the way to reach the object behind an exception_ptr; a null pointer must
        // not be rethrown. Null and exceptions not derived from std::exception both end in the
        // generic sentence.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Caught by reference, so the derived type survives for the casts in the other overload.
        return humanError(e);
    } catch (...) {
    }
    return appL10n().errorGeneric();
}
