#pragma once
// Paints member cells into one rounded 150 x 150 square and encodes it as PNG.
//
//   QByteArray png = co_await composeGroupAvatarPng(background, {MemberCellSource::letter("A", fill, ink)});

#include "app/core/theme/group_avatar_layout.h"
#include "platform/async/task.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// The side of a composite, in pixels.
inline constexpr int kGroupAvatarCanvasPx = 150;

// One cell: a decoded picture, or a fill with an optional glyph.
struct MemberCellSource {
    std::optional<QImage> picture;
    QString text;
    QColor fill;
    QColor glyphColor;

    static MemberCellSource image(QImage picture);
    static MemberCellSource letter(QString text, QColor fill, QColor glyphColor);
    static MemberCellSource blank(QColor fill);
    // "…" on the fill.
    static MemberCellSource overflow(QColor fill, QColor glyphColor);
};


// Throws std::invalid_argument for no cells; uses at most the first nine. Fails with
// std::runtime_error when the encoder gives no bytes.
Task<QByteArray> composeGroupAvatarPng(QColor background, QList<MemberCellSource> cells);
