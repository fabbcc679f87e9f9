#pragma once
// Decorations several screens share: the circle behind avatars and the accent colour of a
// file type.
//
//   AppDecorations::paint(painter, rect, AppDecorations::avatarCircle(palette));
//   QColor pdf = FileTypeColors::forSlug("pdf", Brightness::dark);

#include "app/core/theme/app_palette.h"
#include "app/core/theme/brightness.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

// A filled circle with a ring and one soft shadow.
struct CircleDecoration {
    QColor fill;
    QColor border;
    double borderWidth = 0;
    QColor shadow;
    QPointF shadowOffset;
    double shadowBlur = 0;
    double shadowSpread = 0;
    bool operator==(const CircleDecoration&) const = default;
};

struct AppDecorations {
    static CircleDecoration avatarCircle(const AppPalette& palette);
    // Draws the decoration as a circle inscribed in `rect`, the shadow beneath it.
    static void paint(QPainter& painter, const QRectF& rect, const CircleDecoration& decoration);
};

struct FileTypeColors {
    // Slugs match exactly; an unknown one (or one in upper case) takes the colour of "file".
    static QColor forSlug(const QString& slug, Brightness brightness);
};
