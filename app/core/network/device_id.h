#pragma once
// This installation's device id: the preference "device_id", a random UUID created on first use.

#include <QString>

class PreferenceStore;

QString getDeviceId(PreferenceStore& prefs);
