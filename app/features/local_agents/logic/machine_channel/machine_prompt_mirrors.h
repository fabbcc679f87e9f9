#pragma once
// Mirror files of the owner's editable prompts (agent behaviours, group descriptions) in the
// owner-assets folder, their manifest of last-mirrored values, and the texts of change cards.
// A mirror file's path comes only from a service-listed asset: "agents/<id>.md" or
// "groups/<id>.md" with a plain id.
//
//   const QString text = renderPromptMirror(asset);
//   if (parseMirrorBody(edited) != entry.baseline) postCard(promptChangeDiffMessage(...));

#include "platform/json/json.h"

#include <QString>

#include <map>
#include <optional>

enum class OwnerPromptKind { agentBehavior, groupDescription };

struct OwnerPromptAsset {
    OwnerPromptKind kind = OwnerPromptKind::agentBehavior;
    QString id;
    QString title;
    QString body;
    bool readOnly = false;
};

struct OwnerMirrorEntry {
    OwnerPromptKind kind = OwnerPromptKind::agentBehavior;
    QString id;
    QString title;
    bool readOnly = false;
    QString baseline;
    bool operator==(const OwnerMirrorEntry&) const = default;
};

// Mirror path -> entry, in path order; "mirror-manifest.json" of the owner-assets folder.
struct OwnerMirrorManifest {
    std::map<QString, OwnerMirrorEntry> files;

    static OwnerMirrorManifest decode(const QString& text);
    QString encode() const;
};

inline constexpr int kPromptCardsPerSubmit = 8;
inline constexpr int kPromptBeforeClip = 600;
inline constexpr int kPromptAfterClip = 2'200;

QString ownerPromptKindName(OwnerPromptKind kind);
// "agents/<id>.md" or "groups/<id>.md"; none for an id that is not letters, digits, "_" and "-".
std::optional<QString> promptMirrorPath(OwnerPromptKind kind, const QString& id);
// Whether a manifest key has the form of a mirror path (so it may be read at all).
bool isPromptMirrorPath(const QString& path);
QString renderPromptMirror(const OwnerPromptAsset& asset);
// The body below the header comment, without the blank lines after it and trailing white space.
QString parseMirrorBody(const QString& text);
QString trimTrailingWhitespace(const QString& text);
QString clipForCard(const QString& text, int max);
QString promptChangeDiffMessage(const QString& edited, const QString& current, const QString& title);
