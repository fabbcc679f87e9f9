#pragma once
// The desktop's colour scheme, live: the Settings interface of the desktop portal
// ("org.freedesktop.appearance" "color-scheme": 1 prefers dark). Without a session bus or a
// portal the desktop counts as light.

#include "app/core/theme/brightness.h"

#include <QDBusVariant>
#include <QObject>

class SystemBrightnessWatcher : public QObject {
    Q_OBJECT
public:
    explicit SystemBrightnessWatcher(QObject* parent = nullptr);

    Brightness brightness() const { return brightness_; }

    // The portal's value (a number, possibly wrapped in variants) as a brightness.
    static Brightness fromPortalValue(const QVariant& value);

signals:
    void changed();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void set(Brightness brightness);

    Brightness brightness_ = Brightness::light;
};
