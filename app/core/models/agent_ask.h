#pragma once
// Machine-readable marker lines inside ordinary text messages: a local agent's question to its
// owner ("[halvorn:ask]: # (v1 id=… ttl=… kind=…)") and the settled answer
// ("[halvorn:ask-reply]: # (v1 id=… outcome=…)"). A Markdown view shows nothing for them.
//
//   QString text = question + "\n\n" + buildAskMarker({.id = mintAskId(), .kind = AskKind::choice,
//                                                      .lines = 3, .ttl = std::chrono::seconds(90)});
//   if (auto card = parseAskCard(text)) showCard(*card);

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

enum class AskKind { permission, choice };
// "AskKind.choice"
QString toString(AskKind kind);
// The name the marker writes: "permission" or "choice".
QString askKindName(AskKind kind);

inline constexpr std::chrono::seconds kDefaultAskTtl{90};
// Longer lifetimes (about 68 years) are treated like an unreadable one, so that a deadline of
// emitted-at plus the lifetime stays far inside 64-bit milliseconds.
inline constexpr std::chrono::seconds kMaxAskTtl{2'147'483'647};

struct AskMarker {
    QString id; // never empty
    AskKind kind = AskKind::permission;
    std::chrono::seconds ttl = kDefaultAskTtl;
    std::set<int64_t> dangerOptions; // 0-based option indexes
    std::optional<int64_t> lines;    // body line count, at least 1

    // emittedAtMs + ttl, saturated at the ends of the 64-bit range.
    int64_t deadlineMs(int64_t emittedAtMs) const;

    bool operator==(const AskMarker&) const = default;
};

struct AskReplyMarker {
    QString id;      // never empty
    QString outcome; // "allow", "allow_always", "deny", "timeout", "choice:<n>"

    bool operator==(const AskReplyMarker&) const = default;
};

struct AskCardContent {
    AskMarker marker;
    QString title;
    QStringList bodyLines;
    std::optional<QString> note; // e.g. the ask's origin
    QStringList options;         // choice asks whose every body line is "<n>. text"

    bool operator==(const AskCardContent&) const = default;
};

struct AskMarkerFields {
    QString id;
    AskKind kind = AskKind::permission;
    int64_t lines = 0;
    std::chrono::milliseconds ttl{0}; // written in whole seconds, fractions dropped
    std::set<int64_t> dangerOptions;
};

// The first valid ask marker line of the text (reply markers are passed over).
std::optional<AskMarker> parseAskMarker(const QString& text);
std::optional<AskReplyMarker> parseAskReplyMarker(const QString& text);

QString buildAskMarker(const AskMarkerFields& marker);
QString buildAskReplyMarker(const QString& id, const QString& outcome);

// 16 Crockford characters: 10 of the time in milliseconds, 6 random.
QString mintAskId();

// Whether "[halvorn:ask" occurs anywhere (reply markers included).
bool hasAskMarker(const QString& text);
// Removes every marker line with the line breaks before it, then trims; a text without
// markers comes back untouched.
QString stripAskMarkers(const QString& text);

std::optional<AskCardContent> parseAskCard(const QString& text);
