#pragma once
// Pictures for docs/screens: a widget's grab saved as <name>.png into HALVORN_SCREENS_DIR when
// that is set; nothing otherwise.

#include <QApplication>
#include <QDir>
#include <QWidget>

inline void saveScreen(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    // Item views lay out on a posted event; let them.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
