#pragma once
// A looping 1 x 1 GIF with one frame per delay (hundredths of a second), for the viewer's tests.

#include <QByteArray>

#include <vector>

inline QByteArray viewerLe16(int v)
{
    return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff));
}

inline QByteArray viewerAnimatedGif(const std::vector<int>& delays)
{
    QByteArray gif("GIF89a");
    gif += viewerLe16(1) + viewerLe16(1) + QByteArray("\x80\x00\x00", 3) + QByteArray("\xff\x00\x00\x00\x00\xff", 6);
    gif += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int d : delays) {
        gif += QByteArray("\x21\xf9\x04\x00", 4) + viewerLe16(d) + QByteArray("\x00\x00", 2);
        gif += QByteArray("\x2c", 1) + viewerLe16(0) + viewerLe16(0) + viewerLe16(1) + viewerLe16(1) + QByteArray("\x00", 1);
        gif += QByteArray("\x02\x02\x44\x01\x00", 5);
    }
    return gif + QByteArray("\x3b", 1);
}
