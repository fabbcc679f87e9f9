#pragma once
// Rules of the scopes' pipes: the next free label, the display name, and which remark of a
// pipe contact the channel may write (never one the owner typed).
//
//   const std::optional<QString> label = nextPipeLabel(pipes, scope); // "C" after A, B, D
//   if (auto remark = pipeRemarkToWrite(current, pipe.creds.nickname, session.label())) set(*remark);

#include "app/features/local_agents/data/machine_channel_stores.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// How long a pipe's approval card waits, and how long a session started for a pipe or a
// suggestion may register and still be claimed by it.
inline constexpr int64_t kMachinePipeCardPatienceMs = 600'000;
inline constexpr int64_t kMachineSpawnClaimWindowMs = 120'000;

enum class PipeCreateResult { created, failed, expired, denied };

struct PipeCreateOutcome {
    PipeCreateResult result = PipeCreateResult::failed;
    std::optional<MachinePipe> pipe;
    QString detail;
};

// For the screens: an activated pipe with its owner's name and whether its link is up.
struct MachinePipeView {
    MachinePipe pipe;
    QString ownerNickname;
    bool online = false;
    bool operator==(const MachinePipeView&) const = default;
};

// The first of "A" to "Z" that no pipe of the scope carries; none when all 26 are taken.
std::optional<QString> nextPipeLabel(const QList<MachinePipe>& pipes, const QString& scope);
// "Pipe " and the label, in the active language.
QString machinePipeDisplayName(const QString& label);
// The remark to set for a pipe contact bound to a session labelled sessionLabel, or none when
// the current remark is the owner's own or already the wanted one.
std::optional<QString> pipeRemarkToWrite(const QString& current, const QString& nickname, const QString& sessionLabel);
// The connect banner's label: the session's label, then " · " and its title when it has one.
QString pipeBannerLabel(const QString& sessionLabel, const std::optional<QString>& title);
