/*
 * Reads the code leniently but without rounding: "401" gives 401, while 401.0, true and numbers in
 * text too large for 64 bits give 0, which is also the result for a missing code.
 */
#include "app/core/network/envelope_code.h"

#include <QRegularExpression>
#include <QString>

int64_t envelopeCode(const std::optional<Json>& body)
{
    if (!body || !body->is_object()) return 0;
    auto it = body->find("code");
    if (it == body->end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    const QString text = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) return 0;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? value : 0;
}
