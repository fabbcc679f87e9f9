#pragma once
// Strips repeated links and control links (a per-item "Reply", say) from readable text; the
// line structure stays.

#include <QString>

QString denoiseLinks(const QString& text);
