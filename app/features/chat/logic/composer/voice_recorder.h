#pragma once
// A voice recording's bookkeeping (start, stop as cancel or send with whole seconds clamped to
// 1..60) and the recorder behind it. The desktop runner registers no recorder channel, so
// the default recorder refuses every start.

#include "platform/async/task.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

struct VoiceStopCancel {
    bool operator==(const VoiceStopCancel&) const = default;
};
struct VoiceStopSend {
    int seconds = 1;
    bool operator==(const VoiceStopSend&) const = default;
};
using VoiceStopOutcome = std::variant<VoiceStopCancel, VoiceStopSend>;

class VoiceRecorderState {
public:
    static constexpr int kMaxSeconds = 60;

    void start(int64_t nowMs);
    VoiceStopOutcome stop(int64_t nowMs, bool cancel);
    bool recording() const { return startMs_.has_value(); }
    // Seconds a pending voice bubble shows: elapsed whole seconds, 0..60.
    static int pendingSeconds(int64_t startedAtMs, int64_t nowMs);

private:
    std::optional<int64_t> startMs_;
};

struct AudioRecordingResult {
    QByteArray bytes;
    int64_t durationSeconds = 1;
    QString mime = QStringLiteral("audio/mp4");
};

class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    virtual Task<bool> startRecording() = 0;
    // Stops and deletes the file; errors are ignored.
    virtual void cancelRecording() = 0;
    virtual Task<std::optional<AudioRecordingResult>> stopRecording() = 0;
};

// No recorder channel on this runner: nothing ever starts.
class AbsentVoiceRecorder final : public VoiceRecorder {
public:
    Task<bool> startRecording() override { co_return false; }
    void cancelRecording() override {}
    Task<std::optional<AudioRecordingResult>> stopRecording() override { co_return std::nullopt; }
};
