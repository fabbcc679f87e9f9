#!/usr/bin/env python3
"""Writes the five message tones (16-bit mono WAV, 22.05 kHz) into the folder given."""
import math
import struct
import sys
import wave

RATE = 22050


def tone(parts, seconds):
    """parts: (start s, frequency Hz, decay per second, amplitude) summed into one clip."""
    samples = []
    for i in range(int(RATE * seconds)):
        t = i / RATE
        value = 0.0
        for start, freq, decay, amp in parts:
            if t >= start:
                u = t - start
                value += amp * math.exp(-decay * u) * math.sin(2 * math.pi * freq * u)
        fade = min(1.0, (seconds - t) * 40)
        samples.append(max(-1.0, min(1.0, value * fade)))
    return samples


TONES = {
    "knock": tone([(0.0, 180, 30, 0.7), (0.0, 360, 45, 0.2), (0.14, 200, 30, 0.7), (0.14, 400, 45, 0.2)], 0.35),
    "wood_chime": tone([(0.0, 660, 12, 0.5), (0.0, 1320, 20, 0.15), (0.12, 880, 12, 0.5)], 0.5),
    "glass": tone([(0.0, 1568, 8, 0.45), (0.0, 2349, 10, 0.2)], 0.55),
    "echo": tone([(0.0, 988, 14, 0.5), (0.15, 988, 14, 0.3), (0.3, 988, 14, 0.15)], 0.6),
    "warm_bell": tone([(0.0, 523, 5, 0.45), (0.0, 1046, 8, 0.2), (0.0, 1569, 12, 0.1)], 0.7),
}


def main(folder):
    for key, samples in TONES.items():
        with wave.open(f"{folder}/{key}.wav", "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))


if __name__ == "__main__":
    main(sys.argv[1])
