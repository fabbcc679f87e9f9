#pragma once
// Pictures for docs/screens: a widget's grab saved as <name>.png into HALVORN_SCREENS_DIR when
// that is set; nothing otherwise.

#include <QDir>
#include <QWidget>

inline void saveScreen(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
