/*
 * Turns start and stop times in milliseconds into the whole seconds of a recording.
 */
#include "app/features/chat/logic/composer/voice_recorder.h"

#include <algorithm>

void VoiceRecorderState::start(int64_t nowMs)
{
    startMs_ = nowMs;
}

int VoiceRecorderState::pendingSeconds(int64_t startedAtMs, int64_t nowMs)
{
    return int(std::clamp<int64_t>((nowMs - startedAtMs) / 1000, 0, kMaxSeconds));
}

VoiceStopOutcome VoiceRecorderState::stop(int64_t nowMs, bool cancel)
{
    // Taking the start time also clears it, so a second stop() yields a cancel.
    const std::optional<int64_t> started = std::exchange(startMs_, std::nullopt);
    if (cancel || !started) return VoiceStopCancel{};
    const int64_t seconds = (nowMs - *started) / 1000;
    // 400 ms gives 0 and is raised to 1; 75000 ms gives 75 and is cut to 60.
    return VoiceStopSend{int(std::clamp<int64_t>(seconds, 1, kMaxSeconds))};
}
