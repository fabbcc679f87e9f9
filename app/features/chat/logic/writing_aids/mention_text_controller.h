#pragma once
// The composer's text with the mentions it carries: each "@name" run remembers the user id it
// names and stays in step with the text through every edit (typing inside a mention makes it
// plain text; deleting any of its characters removes it whole). Also the "@" and "/" trigger
// rules and the styled pieces the field draws.
//
//   MentionTextEditingController ctrl;
//   ctrl.setValue({"hi @an", 6});                 // every edit goes through setValue
//   ctrl.setValue({"hi ", 3});
//   ctrl.insertMention(3, "Ann", "usr_1");        // "hi @Ann " with a run over "@Ann"
//   std::vector<Fragment> parts = ctrl.toFragments();

#include "app/core/models/fragment.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct MentionRun {
    int start = 0;
    int end = 0; // exclusive; covers "@" and the name, not the space after it
    QString userId;
    QString displayName;

    MentionRun shifted(int by) const { return {start + by, end + by, userId, displayName}; }
    bool operator==(const MentionRun&) const = default;
};

size_t qHash(const MentionRun& run, size_t seed = 0);

// A text value with its caret (the selection's base offset, UTF-16) and the input method's
// composing range (-1, -1 when nothing is being composed).
struct ComposerTextValue {
    QString text;
    int caret = 0;
    int composingStart = -1;
    int composingEnd = -1;

    bool composing() const { return composingStart >= 0 && composingEnd >= 0; }
    bool operator==(const ComposerTextValue&) const = default;
};

class MentionTextEditingController {
public:
    explicit MentionTextEditingController(QString text = QString());

    const ComposerTextValue& value() const { return value_; }
    const QString& text() const { return value_.text; }
    // Every change of the text goes through here; the runs are reconciled first, which may
    // remove the rest of a touched mention and move the caret.
    void setValue(ComposerTextValue value);
    void insertMention(int offset, const QString& displayName, const QString& userId);
    std::vector<MentionRun> runs() const { return runs_; }

    std::vector<Fragment> toFragments() const;
    std::vector<MentionFragment> toMentionFragments() const;

    // Runs after every accepted value; the id removes it.
    int addListener(std::function<void()> listener);
    void removeListener(int id);

private:
    ComposerTextValue reconcile(const QString& oldText, ComposerTextValue next);
    void store(ComposerTextValue value);

    ComposerTextValue value_;
    std::vector<MentionRun> runs_;
    QString lastText_;
    bool inserting_ = false;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListenerId_ = 1;
};

// The colour of mention runs in the field.
inline const QColor kMentionRunColor = QColor::fromRgba(0xFFFF812Au);
inline constexpr int kMentionRunWeight = 500;

// One piece of the styled field text.
struct MentionStylePiece {
    int start = 0;
    int end = 0;
    bool mention = false;
    bool composing = false;
    bool operator==(const MentionStylePiece&) const = default;
};
// The text cut at run and composing boundaries; empty without runs or text (default display).
std::vector<MentionStylePiece> mentionStylePieces(const ComposerTextValue& value, const std::vector<MentionRun>& runs,
                                                  bool withComposing);

// The offset of the open "@" (or "/") trigger, or none. With a current trigger it only stays
// or ends; without one a fresh trigger is the character just before the caret.
std::optional<int> computeMentionTrigger(int caret, std::optional<int> current, const QString& text);
std::optional<int> computeSlashTrigger(int caret, std::optional<int> current, const QString& text);

// Runs edit now when nothing is being composed, else once, at the first change after which
// the composition has ended.
void writeAfterComposing(MentionTextEditingController& controller, std::function<void()> edit);
