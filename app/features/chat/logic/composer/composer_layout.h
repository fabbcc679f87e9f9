#pragma once
// Which compose actions stand as icons beside the input and which live in the action menu,
// stored per user; attach is always the last inline action.
//
//   ComposerLayoutView view = composerLayoutView(scope.read(composerLayoutProvider), available);
//   scope.read(composerLayoutProvider.notifier)->apply(applyComposerDrag(available, layout, to, from));

#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

enum class ComposerActionId { quickPhrases, emoji, attach, screenshot, pickImage, pickFile };

using ComposerActionSet = std::set<ComposerActionId>;

QString composerActionStorageKey(ComposerActionId id);
std::optional<ComposerActionId> composerActionFromStorageKey(const QString& key);
// All six in their enumeration order.
const std::vector<ComposerActionId>& allComposerActions();

struct ComposerLayout {
    std::vector<ComposerActionId> order;
    int inlineCount = 3;

    static ComposerLayout defaults();
    // Repairs what it reads: unknown and repeated keys dropped, missing actions appended,
    // the count clamped to 0..6 and attach pinned last inline.
    static ComposerLayout fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const ComposerLayout&) const = default;
};

struct ComposerLayoutView {
    std::vector<ComposerActionId> inlineActions;
    std::vector<ComposerActionId> overflow;
    bool operator==(const ComposerLayoutView&) const = default;
};

// One menu row: an action, or the separator (none) between inline and overflow.
using ComposerMenuRow = std::optional<ComposerActionId>;

ComposerLayoutView composerLayoutView(const ComposerLayout& layout, const ComposerActionSet& available);
std::vector<ComposerMenuRow> composerMenuRows(const ComposerLayoutView& view);
// target is the index the dragged row takes once it has been taken out of the rows.
ComposerLayout applyComposerDrag(const ComposerActionSet& available, const ComposerLayout& layout, int target,
                                 int dragged);

inline const QString kComposerLayoutPrefsPrefix = QStringLiteral("chat_composer_layout_v1");

class ComposerLayoutNotifier : public StateNotifier<ComposerLayout> {
public:
    ComposerLayoutNotifier(Ref& ref, QString userId);

    QString prefsKey() const;
    // Reads the stored layout once; unreadable text leaves the default.
    void ensureLoaded();
    // The state changes at once; then it is stored when a user is known.
    void apply(ComposerLayout layout);

private:
    QString userId_;
    bool loaded_ = false;
};

// Rebuilt whenever the signed-in user changes.
extern const NotifierProvider<ComposerLayoutNotifier> composerLayoutProvider;
