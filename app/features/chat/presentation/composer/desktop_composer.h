#pragma once
// The composer of one open conversation: the input bar bound to the conversation's draft,
// staged files and zip progress, and every send of the bar handed to the conversation's
// session. The chat room places it under its transcript.
//
//   room->setComposer(createDesktopComposer(scope, ComposerTarget{chatId, isGroup, peerId}, room));

#include "app/features/chat/logic/composer/composer_session.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QMimeData;
class QPropertyAnimation;
class QVBoxLayout;
class ReplyQuoteBlock;

class DesktopComposer : public QWidget {
    Q_OBJECT
public:
    DesktopComposer(ProviderContainer& scope, const ComposerTarget& target, QWidget* parent = nullptr);
    ~DesktopComposer() override;

    DesktopInputBar* bar() const { return bar_; }
    // The mention and slash picker's hooks: it sees key presses first, and hears every change
    // of the text with the caret's position.
    std::function<bool(const QKeyEvent&)> pickerKey;
    std::function<void(const QString&, int)> onTrigger;
    // The writing aids' hooks: what a send carries (mentions, link preview), what follows a
    // send, and the quick-phrase action with its anchor.
    std::function<ComposerDraft(const QString&)> draftFor;
    std::function<void()> onSent;
    std::function<void(QPoint)> onQuickPhrases;
    // A voice recording began, and ended (sent, discarded or failed).
    std::function<void()> onRecordingStarted;
    std::function<void()> onRecordingEnded;
    ComposerSession* session() const { return session_; }
    // Where the pickers open (the remembered "attachments" folder, or none).
    std::optional<QString> rememberedPickFolder() const;
    // The conversation is with one of the user's own agents: while it thinks and nothing is
    // typed, the trailing button stops it with "/stop".
    void bindOwnAgent();
    void rememberPickFolder(const QString& pickedPath);
    // Puts a draft into the field that nobody typed (the kept draft, a route's draft): it
    // sends no typing signal and opens no picker.
    void restoreDraft(const QString& text);
    // Stages what a drop brings: files as they are, folders as their archives once zipped.
    void stageDrop(const QMimeData& mime);
    // The pickers; tests reach the dialog through the application's top-level widgets.
    void pickFile(bool imagesOnly);
    bool dropOverlayShown() const { return dragHovering_; }
    // The quote of the message being answered (the conversation's reply draft), or none.
    ReplyQuoteBlock* replyQuote() const { return replyQuote_; }
    // The draft's link preview card goes under the quote, above the input; none removes it.
    void setLinkPreviewCard(QWidget* card);
    // The overlay's opacity now (it fades over 150 ms).
    double dropOverlayOpacity() const;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void syncStaged();
    void setDragHovering(bool hovering);
    void onTextChanged();
    void showReply(const std::optional<ReplyRef>& reply);
    void updateAnnexMargins();
    Task<bool> pasteClipboardImage();
    Task<void> sendRecordedVoice();

    ProviderContainer& scope_;
    ComposerSession* session_;
    DesktopInputBar* bar_;
    bool dragHovering_ = false;
    bool restoring_ = false;
    QVBoxLayout* annexes_;
    ReplyQuoteBlock* replyQuote_ = nullptr;
    ProviderSubscription replyName_;
    QPointer<QWidget> linkPreviewCard_;
    QWidget* overlay_;
    QGraphicsOpacityEffect* overlayOpacity_;
    QPropertyAnimation* overlayFade_;
    std::vector<ProviderSubscription> subs_;
};

QWidget* createDesktopComposer(ProviderContainer& scope, const ComposerTarget& target, QWidget* parent);
