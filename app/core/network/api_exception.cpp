/*
 * Formats an ApiException's text once, at construction, and tells "not found" errors from others
 * by rethrowing the stored exception and looking at its type.
 */
#include "app/core/network/api_exception.h"

#include "platform/http/http_types.h"

ApiException::ApiException(int64_t code, QString msg, std::optional<QString> path, std::optional<Json> data)
    : code_(code), msg_(std::move(msg)), path_(std::move(path)), data_(std::move(data))
{
    // what() hands out a pointer into what_, so the text is kept in the object; toString() reads
    // the other members, which are already set here.
    what_ = toString().toStdString();
}

QString ApiException::toString() const
{
    QString text = QStringLiteral("ApiException(code: %1, msg: %2").arg(code_).arg(msg_);
    if (path_) text += QStringLiteral(", path: ") + *path_;
    return text + QLatin1Char(')');
}

bool isNotFoundAnswer(const std::exception_ptr& error)
{
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.code() == 404;
    } catch (const HttpError& e) {
        return e.kind() == HttpErrorKind::badResponse && e.statusCode() == 404;
    } catch (...) {
    }
    return false;
}
