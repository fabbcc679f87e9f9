#pragma once
// "Send files": lists files about to be sent, takes more by drop (folders refused, 10 at
// most), removes rows, holds a caption, and answers with the caption and the list, or with
// nothing when cancelled. Enter sends; an empty list cannot be sent. Given a group to mention
// from, "@" in the caption opens its member picker and the caption keeps the mentions.

#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/outbound/caption_content.h"
#include "platform/state/state.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class AttachmentCaptionField;
class MentionOverlayController;
class AppButton;
class QVBoxLayout;

struct AttachConfirmResult {
    CaptionContent caption;
    QList<PickedFile> files;
};

class DesktopAttachConfirmDialog : public QDialog {
    Q_OBJECT
public:
    // mentionScope: the group whose members the caption may mention (needs scope), or none.
    DesktopAttachConfirmDialog(QList<PickedFile> files, const QString& caption, QWidget* parent = nullptr,
                               ProviderContainer* scope = nullptr, std::optional<QString> mentionScope = std::nullopt);

    // Opens the dialog over context's window; onResult runs once when it closes.
    static DesktopAttachConfirmDialog* show(QWidget* context, QList<PickedFile> files, const QString& caption,
                                            std::function<void(std::optional<AttachConfirmResult>)> onResult,
                                            ProviderContainer* scope = nullptr,
                                            std::optional<QString> mentionScope = std::nullopt);

    const QList<PickedFile>& files() const { return files_; }
    QString sendLabel() const;
    bool sendEnabled() const;
    void append(const QList<PickedFile>& dropped);
    void removeAt(int index);
    void send();
    AttachmentCaptionField* captionField() const { return caption_; }
    // The caption's member picker, when the dialog has a group to mention from.
    MentionOverlayController* mentions() const { return mentions_; }
    // The caption as it would be sent: composed with its mentions, else its trimmed text.
    CaptionContent captionContent() const;

    std::optional<AttachConfirmResult> result;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();

    QList<PickedFile> files_;
    QVBoxLayout* rows_;
    AttachmentCaptionField* caption_;
    MentionOverlayController* mentions_ = nullptr;
    AppButton* send_;
};
