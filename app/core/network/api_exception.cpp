#include "app/core/network/api_exception.h"

ApiException::ApiException(int64_t code, QString msg, std::optional<QString> path, std::optional<Json> data)
    : code_(code), msg_(std::move(msg)), path_(std::move(path)), data_(std::move(data))
{
    what_ = toString().toStdString();
}

QString ApiException::toString() const
{
    QString text = QStringLiteral("ApiException(code: %1, msg: %2").arg(code_).arg(msg_);
    if (path_) text += QStringLiteral(", path: ") + *path_;
    return text + QLatin1Char(')');
}
