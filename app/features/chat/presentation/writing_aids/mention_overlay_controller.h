#pragma once
// Watches a composer field for an "@" or "/" trigger, shows the member or command picker in a
// card above the trigger character, takes the picker keys first, turns a pick into text and
// offers the pin menu on a row. The field's text goes through a MentionTextEditingController,
// so mentions keep their user ids and are drawn in the mention colour.
//
//   auto* c = new MentionOverlayController(scope, field, composerBox, chatId, {.mention = isGroup, .slash = true});
//   composer->pickerKey = [c](const QKeyEvent& e) { return c->handlePickerNavKey(e); };

#include "app/features/chat/logic/writing_aids/mention_text_controller.h"
#include "app/features/chat/logic/writing_aids/picker_rules.h"
#include "platform/state/state.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QKeyEvent;
class QPlainTextEdit;
class ComposerPickerCard;
class ModalRoute;
class MentionMemberOverlay;
class SlashCommandOverlay;

struct MentionOverlayFlags {
    bool mention = true;
    bool slash = false;
};

class MentionOverlayController : public QObject {
    Q_OBJECT
public:
    MentionOverlayController(ProviderContainer& scope, QPlainTextEdit* field, QWidget* composer, QString chatId,
                             MentionOverlayFlags flags, QObject* parent = nullptr);
    ~MentionOverlayController() override;

    MentionTextEditingController& text() { return ctrl_; }
    // Takes the field's text and caret in, reconciling mentions, then re-evaluates the trigger.
    void maybeUpdateTrigger();
    bool handlePickerNavKey(const QKeyEvent& event);
    void onMentionPicked(const QString& userId, const QString& displayName);
    void onSlashPicked(const QString& text);
    void mentionFromAvatar(const QString& userId, const QString& displayName);
    void closePicker();

    std::optional<ComposerTrigger> trigger() const { return trigger_; }
    ComposerPickerCard* card() const;
    MentionMemberOverlay* memberPicker() const;
    SlashCommandOverlay* commandPicker() const;
    bool rowMenuOpen() const { return rowMenuOpen_; }

private:
    void syncFromField();
    void applyToField();
    void refreshStyle();
    bool slashHasCandidates(const ComposerTrigger& trigger) const;
    void showOverlay();
    void refreshOverlay();
    void placeCard();
    std::optional<QPoint> caretAnchor() const;
    void runRowMenu(QPoint global, bool pinned, std::function<void()> action);
    void refocus();

    ProviderContainer& scope_;
    QPointer<QPlainTextEdit> field_;
    QPointer<QWidget> composer_;
    QString chatId_;
    MentionOverlayFlags flags_;
    MentionTextEditingController ctrl_;
    std::optional<ComposerTrigger> trigger_;
    QPointer<QWidget> layer_;
    QPointer<ComposerPickerCard> card_;
    bool applying_ = false;
    bool rowMenuOpen_ = false;
    QPointer<ModalRoute> rowMenu_;
};
