#pragma once
// Media the local service's demo data is made of, for tests that need a real clip.

#include <QByteArray>

namespace testsupport {

// A 16-bit mono 8 kHz WAV of a 440 Hz tone lasting ms milliseconds.
QByteArray demoToneWav(int ms);

} // namespace testsupport
