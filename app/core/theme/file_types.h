#pragma once
// The kind of a file as its type mark shows it: a short slug from the name's ending or the MIME
// type ("pdf", "sheet", "code", … "file"), and the tint of that mark.
//
//   QColor tint = fileTypeTint(fileTypeSlug(name, mime), /*dark=*/false);

#include <QColor>
#include <QString>

#include <optional>

QString fileTypeSlug(const std::optional<QString>& name, const std::optional<QString>& mime);
QColor fileTypeTint(const QString& slug, bool dark);
