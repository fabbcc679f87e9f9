/*
 * Joins the input bar, the composer session and the chat's shared providers into one widget. User
 * actions arrive through the bar's callbacks and are passed to the session or to the owner's
 * hooks. Changes to staged files, zip progress, drafts and the reply come back through
 * subscriptions and are pushed into the bar or the column above it. Work that waits on the
 * clipboard or the recorder checks afterwards that the composer still exists. Dragged files show a
 * fading overlay and are staged on drop.
 */
#include "app/features/chat/presentation/composer/desktop_composer.h"

#include "app/core/files/last_pick_directory.h"
#include "app/core/services/screenshot/screenshot_service.h"
#include "app/core/platform_channels/platform_service_clipboard.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/logic/attachments/folder_zip.h"
#include "app/features/chat/logic/composer/composer_attachments.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/features/chat/logic/writing_aids/reply_quote_name.h"
#include "app/features/chat/presentation/composer/reply_quote_block.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Only the attachment cap text uses arg. The switch has no default branch, and a value outside the
// listed ones ends in the empty string below.
QString composerNoticeText(ComposerNotice n, int arg)
{
    const AppLocalizations& l = appL10n();
    switch (n) {
    case ComposerNotice::peerInfoMissing: return l.chatPeerInfoMissing();
    case ComposerNotice::cannotOpenFilePicker: return l.chatCannotOpenFilePicker();
    case ComposerNotice::folderDropUnsupported: return l.chatFolderDropUnsupported();
    case ComposerNotice::imageTooLarge: return l.chatImageTooLarge();
    case ComposerNotice::fileTooLarge: return l.chatFileTooLarge();
    case ComposerNotice::imageReadFailed: return l.chatImageReadFailed();
    case ComposerNotice::imageSendFailed: return l.chatImageSendFailed();
    case ComposerNotice::fileSendFailed: return l.chatFileSendFailed();
    case ComposerNotice::attachmentsSendFailed: return l.chatAttachmentsSendFailed();
    case ComposerNotice::attachmentCapNotice: return l.chatAttachmentCapNotice(arg);
    case ComposerNotice::clipboardNoImage: return l.chatClipboardNoImage();
    case ComposerNotice::recordFailed: return l.chatRecordFailed();
    case ComposerNotice::voiceSendFailed: return l.chatVoiceSendFailed();
    }
    return QString();
}

// The severity comes from composerNoticeKind, so wording and colour of a notice are decided
// separately.
AppSnackType composerSnackType(ComposerNotice n)
{
    switch (composerNoticeKind(n)) {
    case ComposerNoticeKind::error: return AppSnackType::error;
    case ComposerNoticeKind::warning: return AppSnackType::warning;
    case ComposerNoticeKind::info: return AppSnackType::info;
    }
    return AppSnackType::info;
}

// Which fields of the notice matter depends on its kind: the size texts use label and sizeText,
// the skipped text uses count, and the cap text uses none of them.
QString composerZipNoticeText(const ZipNotice& n)
{
    const AppLocalizations& l = appL10n();
    switch (n.kind) {
    case ZipNotice::Kind::capReached: return l.chatAttachmentCapNotice(kComposerMaxAttachments);
    case ZipNotice::Kind::empty: return l.chatFolderZipEmpty(n.label);
    case ZipNotice::Kind::resultTooLarge: return l.chatFolderZipResultTooLarge(n.label, n.sizeText);
    case ZipNotice::Kind::tooLarge: return l.chatFolderZipTooLarge(n.label, n.sizeText);
    case ZipNotice::Kind::failed: return l.chatFolderZipFailed(n.label);
    case ZipNotice::Kind::skipped: return l.chatFolderZipSkipped(n.count);
    }
    return QString();
}

// Refusals warn, a failure is an error, the cap and skipped entries inform.
AppSnackType composerZipSnackType(const ZipNotice& n)
{
    switch (n.kind) {
    case ZipNotice::Kind::empty:
    case ZipNotice::Kind::resultTooLarge:
    case ZipNotice::Kind::tooLarge: return AppSnackType::warning;
    case ZipNotice::Kind::failed: return AppSnackType::error;
    case ZipNotice::Kind::capReached:
    case ZipNotice::Kind::skipped: return AppSnackType::info;
    }
    return AppSnackType::info;
}

// Only local files and folders are dropped; a link dragged from a browser is text.
bool composerDropHasFiles(const QMimeData& mime)
{
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile()) return true;
    return false;
}

// The toolkit's clipboard, for when the runner's channel gives nothing (tests, other runners).
QStringList composerToolkitClipboardFiles()
{
    QStringList paths;
    if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData(); mime && mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// The clipboard image is encoded again as PNG in memory, so the bytes and the extension returned
// with them agree whatever format was copied. No image, a null image or a failed encoding gives no
// value.
std::optional<std::pair<QByteArray, QString>> composerToolkitClipboardImage()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasImage()) return std::nullopt;
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return std::make_pair(png, QStringLiteral("png"));
}

// Links that are not local files are passed over, so a mixed drop still yields its files.
QList<PickedFile> composerDroppedFiles(const QMimeData& mime)
{
    QList<PickedFile> files;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile()) files.push_back(pickedFileForPath(url.toLocalFile()));
    return files;
}

} // namespace

DesktopComposer::DesktopComposer(ProviderContainer& scope, const ComposerTarget& target, QWidget* parent)
    : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("desktop-composer"));
    setAcceptDrops(true);
    session_ = new ComposerSession(scope, target, this);
    // The session's callbacks hold a guarded pointer, which turns null when the composer is
    // destroyed, so a late notice is dropped instead of reaching a dead widget.
    QPointer<DesktopComposer> self(this);
    session_->onNotice = [self](ComposerNotice n, int arg) {
        if (self) showAppSnack(self, composerNoticeText(n, arg), composerSnackType(n));
    };
    session_->onZipNotice = [self](const ZipNotice& n) {
        if (self) showAppSnack(self, composerZipNoticeText(n), composerZipSnackType(n));
    };
    // Lets the session ask whether the composer still exists.
    session_->mounted = [self] { return !self.isNull(); };

    DesktopInputBarCallbacks cb;
    cb.onSend = [this] {
        const QString text = bar_->field()->toPlainText();
        // Without a draftFor hook, the draft carries the plain text and nothing else.
        const ComposerSendOutcome outcome = session_->sendMessage(draftFor ? draftFor(text) : ComposerDraft{.text = text});
        // The field is cleared only when its text went out. If only staged files were sent while
        // the field held blanks, it is left as it is. onSent runs for each outcome except blocked
        // and nothing, so it also covers that case.
        if (outcome == ComposerSendOutcome::sent || (outcome == ComposerSendOutcome::sentStaged && !text.trimmed().isEmpty()))
            bar_->field()->clear();
        if (onSent && outcome != ComposerSendOutcome::blocked && outcome != ComposerSendOutcome::nothing) onSent();
    };
    cb.onQuickPhrases = [this](QPoint at) {
        if (onQuickPhrases) onQuickPhrases(at);
    };
    cb.onRecordStart = [this] {
        if (onRecordingStarted) onRecordingStarted();
    };
    cb.onRecordCancel = [this] {
        if (onRecordingEnded) onRecordingEnded();
    };
    // The bar's number is ignored, because sendRecordedVoice takes the length from the recorder.
    // The owner hears that recording ended before the clip has been sent.
    cb.onSendVoice = [this](int) {
        if (onRecordingEnded) onRecordingEnded();
        fireAndForget("composer.voice", sendRecordedVoice());
    };
    // The overlay's send button then adds the capture to this conversation.
    cb.onScreenshot = [] { fireAndForget("composer.screenshot", ScreenshotService::capture()); };
    cb.onPickImage = [this] { pickFile(true); };
    cb.onPickFile = [this] { pickFile(false); };
    cb.onPasteImage = [this] { return pasteClipboardImage(); };
    cb.readClipboardText = [] {
        const QString text = QGuiApplication::clipboard()->text();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    };
    cb.onSticker = [this](QString pack, QString id) { session_->sendSticker(pack, id); };
    cb.onCollectedSticker = [this](QString file) {
        // Without a destination there is nobody to send to, so the error is shown before the file
        // is touched.
        if (session_->target().destinationId().isEmpty()) {
            showAppSnack(this, appL10n().chatPeerInfoMissing(), AppSnackType::error);
            return;
        }
        fireAndForget("composer.collectedSticker", session_->sendImageFromFile(pickedFileForPath(file), false));
    };
    cb.onRemoveStaged = [this](int i) { session_->removeStaged(i); };
    cb.onSendOriginalChanged = [this](bool on) { session_->setSendOriginal(on); };
    cb.onCancelZip = [this] {
        // The progress is read at the moment of the click. If the zip has ended by then, there is
        // no value and nothing to cancel.
        if (const auto zip = scope_.read(chatComposerZipProgressProvider(session_->target().chatId)); zip && zip->cancelToken)
            zip->cancelToken->cancel();
    };
    cb.onTextChanged = [this] { onTextChanged(); };
    // False, meaning the key was not used, is returned both when no handler is set and when the
    // handler declines.
    cb.onPickerKey = [this](const QKeyEvent& e) { return pickerKey && pickerKey(e); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Above the input: the quote of the reply being written, then the link preview.
    annexes_ = new QVBoxLayout();
    annexes_->setContentsMargins(12, 0, 12, 0);
    annexes_->setSpacing(6);
    layout->addLayout(annexes_);
    // The callbacks are moved into the bar, so they all have to be filled in above. They reach
    // bar_ through this when they are called, which is why they can be written before it exists.
    bar_ = new DesktopInputBar(scope, std::move(cb), this);
    layout->addWidget(bar_);
    // Focus given to the composer lands in the bar.
    setFocusProxy(bar_);

    // Files hovering over the composer: "Release to add" over the palette's surface at 85 %.
    auto* overlay = new QLabel(appL10n().chatDropToSend(), this);
    overlay->setObjectName(QStringLiteral("composer-drop-overlay"));
    overlay->setAlignment(Qt::AlignCenter);
    // The overlay covers the whole composer, so clicks must pass through it to the input below.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setAttribute(Qt::WA_StyledBackground);
    QColor fill = AppPaletteContext::palette(this).surface();
    fill.setAlphaF(0.85);
    overlay->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); font-size: 16pt; font-weight: 600;")
                               .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alphaF()));
    overlay_ = overlay;
    overlayOpacity_ = new QGraphicsOpacityEffect(overlay_);
    overlayOpacity_->setOpacity(0.0);
    overlay_->setGraphicsEffect(overlayOpacity_);
    overlayFade_ = new QPropertyAnimation(overlayOpacity_, "opacity", this);
    overlayFade_->setDuration(150);
    overlay_->hide();

    scope_.read(composerLayoutProvider.notifier)->ensureLoaded();
    // The saved text goes in before the later subscriptions are made, with the guard that keeps it
    // from being stored again.
    restoreDraft(scope_.read(chatComposerTextDraftProvider(target.chatId)));
    // The name is left empty, and trimming removes a space that the phrase may leave at its end.
    bar_->setHintText(appL10n().chatComposerSendTo(QString()).trimmed());
    connect(session_, &ComposerSession::stagedChanged, this, &DesktopComposer::syncStaged);
    subs_.push_back(scope_.listen(chatComposerAttachmentDraftProvider(target.chatId), [this](const QList<PickedFile>&) { syncStaged(); }));
    subs_.push_back(scope_.listen(chatComposerZipProgressProvider(target.chatId),
                                  [this](const std::optional<ComposerZipProgress>& p) { bar_->setZipProgress(p); }, true));
    // A text prepared elsewhere (a command link of the transcript) fills the composer.
    subs_.push_back(scope_.listen(chatComposerDraftProvider(target.chatId), [this](const std::optional<QString>& text) {
        // The reset at the end of this handler sets the provider to no value, and that change must
        // not clear the field.
        if (!text) return;
        bar_->field()->setPlainText(*text);
        bar_->field()->moveCursor(QTextCursor::End);
        bar_->field()->setFocus();
        // The text is consumed once: without the reset, it would stay in the provider and could be
        // applied over a later draft.
        scope_.read(chatComposerDraftProvider(session_->target().chatId).notifier)->setState(std::nullopt);
    }, true));
    // Listening keeps the reply draft alive while the conversation is open; the next text
    // send takes it.
    subs_.push_back(scope_.listen(chatReplyDraftProvider(target.chatId),
                                  [this](const std::optional<ReplyRef>& reply) { showReply(reply); }, true));
    // Brings the bar in line with files that were already staged for this chat.
    syncStaged();
}

DesktopComposer::~DesktopComposer() = default;

// Replaces the quote block when the reply changes; no reply just removes it. The same reply again
// returns early, which keeps the block and avoids taking the focus a second time.
void DesktopComposer::showReply(const std::optional<ReplyRef>& reply)
{
    if (replyQuote_ && reply && replyQuote_->reply() == *reply) return;
    // The old name subscription goes first, so a late name for the previous reply cannot land in
    // the new block.
    replyName_ = {};
    // Its own close button may be what cleared the draft: let the block finish first.
    if (replyQuote_) {
        replyQuote_->hide();
        annexes_->removeWidget(replyQuote_);
        replyQuote_->deleteLater();
    }
    // Must be null before the margins are computed, since they depend on whether a quote or a card
    // is present.
    replyQuote_ = nullptr;
    updateAnnexMargins();
    if (!reply) return;
    const QString chatId = session_->target().chatId;
    // Closing the block only clears the shared reply draft. The subscription to that draft then
    // calls showReply with no reply, which is what removes the block.
    replyQuote_ = new ReplyQuoteBlock(*reply, [this, chatId] {
        scope_.read(chatReplyDraftProvider(chatId).notifier)->setState(std::nullopt);
        bar_->field()->setFocus();
    }, {}, this);
    // Index 0 keeps the quote above a link preview that is already in the column.
    annexes_->insertWidget(0, replyQuote_);
    updateAnnexMargins();
    debugPrint(QStringLiteral("[composer] reply quote shown"));
    // Above the composer the quote names the sender by their profile (or the nickname it
    // carries), never by a group nickname.
    const ReplyQuoteNameKey key{QString(), reply->senderId.value_or(QString()), reply->nickName.value_or(QString()), false};
    replyName_ = scope_.listen(replyQuoteNameProvider(key), [this](const QString& name) {
        if (replyQuote_) replyQuote_->setName(name);
    }, true);
    QPointer<DesktopComposer> self(this);
    // Focus moves only after the current event has been handled, so the action that chose the
    // reply cannot take it back while finishing. The guard covers a composer destroyed in between.
    QTimer::singleShot(0, this, [self] {
        if (self) self->bar_->field()->setFocus();
    });
}

// Null takes the current card away. The card is parented to the composer while shown, although its
// owner remains the one to delete it.
void DesktopComposer::setLinkPreviewCard(QWidget* card)
{
    // The card's owner deletes it; here it only leaves the column.
    if (linkPreviewCard_ && linkPreviewCard_ != card) {
        linkPreviewCard_->hide();
        annexes_->removeWidget(linkPreviewCard_);
    }
    linkPreviewCard_ = card;
    if (card) {
        card->setParent(this);
        annexes_->addWidget(card);
    }
    updateAnnexMargins();
}

// An empty column gets no vertical margin, so the input does not sit 10 pixels lower for nothing;
// with a quote or a card it gets 8 above and 2 below.
void DesktopComposer::updateAnnexMargins()
{
    const bool any = linkPreviewCard_ || replyQuote_;
    annexes_->setContentsMargins(12, any ? 8 : 0, 12, any ? 2 : 0);
}

// Reads list and flag afresh from the session instead of taking them as arguments, so both the
// session's signal and the draft subscription can call it, and a repeated call gives the same
// result. Sending needs a staged file or text that is not just blanks.
void DesktopComposer::syncStaged()
{
    const QList<PickedFile> staged = session_->staged();
    bar_->setStaged(staged, session_->sendOriginal());
    bar_->setCanSend(!staged.isEmpty() || !bar_->field()->toPlainText().trimmed().isEmpty());
}

// Setting the text triggers the same change signal as typing. While restoring_ is true,
// onTextChanged returns at once, so the restored text is not written back and no typing notice
// goes out. That is why the send state has to be worked out here as well.
void DesktopComposer::restoreDraft(const QString& text)
{
    restoring_ = true;
    bar_->field()->setPlainText(text);
    bar_->field()->moveCursor(QTextCursor::End);
    restoring_ = false;
    bar_->setCanSend(!session_->staged().isEmpty() || !text.trimmed().isEmpty());
}

// Stores the draft with each edit, then updates the send state. Clearing the field still saves the
// empty draft but sends no typing notice. onTrigger comes last and gets the cursor position with
// the text, so its handler can look at what stands just before the cursor.
void DesktopComposer::onTextChanged()
{
    if (restoring_) return;
    const QString text = bar_->field()->toPlainText();
    scope_.read(chatComposerTextDraftProvider(session_->target().chatId).notifier)->setState(text);
    bar_->setCanSend(!session_->staged().isEmpty() || !text.trimmed().isEmpty());
    if (!text.trimmed().isEmpty()) session_->sendTyping();
    if (onTrigger) onTrigger(text, bar_->field()->textCursor().position());
}

// Files win over an image, and for both the platform channel is asked before the toolkit's
// clipboard. The composer may be destroyed during a wait, so self is checked after each read
// before members are used again; a composer that is gone answers false. After the last wait no
// member is touched.
Task<bool> DesktopComposer::pasteClipboardImage()
{
    QPointer<DesktopComposer> self(this);
    QStringList files;
    std::optional<ClipboardImage> fromRunner;
    std::optional<std::pair<QByteArray, QString>> image;
    Task<QStringList> readingFiles = PlatformService::readClipboardFiles();
    files = co_await std::move(readingFiles);
    if (!self) co_return false;
    if (files.isEmpty()) files = composerToolkitClipboardFiles();
    if (files.isEmpty()) {
        Task<std::optional<ClipboardImage>> readingImage = PlatformService::readClipboardImage();
        fromRunner = co_await std::move(readingImage);
        if (!self) co_return false;
        // image keeps its empty value when files were found, so the session gets one or the other,
        // or neither if the clipboard holds nothing usable.
        if (fromRunner) image = std::make_pair(fromRunner->bytes, fromRunner->ext);
        else image = composerToolkitClipboardImage();
    }
    Task<bool> pasting = self->session_->pasteFrom(files, image);
    co_return co_await std::move(pasting);
}

// Adds the stop action and follows the agent's thinking state for this chat. Each call adds
// another subscription, so it is meant to be called once per composer.
void DesktopComposer::bindOwnAgent()
{
    bar_->setStopHandler([this] { session_->sendStop(); });
    subs_.push_back(scope_.listen(agentThinkingProvider(session_->target().chatId),
                                  [this](const bool& thinking) { bar_->setAgentThinking(thinking); }, true));
}

// Reads the same preference entry that rememberPickFolder writes. With no stored folder, pickFile
// falls back to the home directory.
std::optional<QString> DesktopComposer::rememberedPickFolder() const
{
    return LastPickDirectory(scope_.read(preferenceStoreProvider), LastPickDirectory::attachments).read();
}

void DesktopComposer::rememberPickFolder(const QString& pickedPath)
{
    LastPickDirectory(scope_.read(preferenceStoreProvider), LastPickDirectory::attachments).remember(pickedPath);
}

// Opens without blocking; the chosen path is staged later, in the fileSelected handler. Image and
// file picks differ only in the name filter. A missing destination is reported before the dialog
// opens, so the user does not choose a file in vain.
void DesktopComposer::pickFile(bool imagesOnly)
{
    if (session_->target().destinationId().isEmpty()) {
        showAppSnack(this, appL10n().chatPeerInfoMissing(), AppSnackType::error);
        return;
    }
    auto* dialog = new QFileDialog(window(), QString(), rememberedPickFolder().value_or(QDir::homePath()));
    dialog->setObjectName(QStringLiteral("composer-file-picker"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (imagesOnly) {
        QStringList patterns;
        // With the extensions png and jpg the filter reads "Images (*.png *.jpg)".
        for (const QString& ext : composerImageExtensions()) patterns << QStringLiteral("*.") + ext;
        dialog->setNameFilter(QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DesktopComposer> self(this);
    // fileSelected is emitted only when a choice is confirmed, so cancelling neither stages a file
    // nor changes the remembered folder.
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (!self || path.isEmpty()) return;
        self->rememberPickFolder(path);
        self->session_->stagePicked(path);
    });
    dialog->open();
}

void DesktopComposer::stageDrop(const QMimeData& mime)
{
    session_->stageDropped(composerDroppedFiles(mime));
}

// The fade starts from the current opacity, so leaving halfway through the fade-in goes from, say,
// 0.4 down to 0 without a jump. After fading out, the overlay stays shown at opacity 0, where it
// lets mouse events through.
void DesktopComposer::setDragHovering(bool hovering)
{
    dragHovering_ = hovering;
    overlayFade_->stop();
    overlayFade_->setStartValue(overlayOpacity_->opacity());
    overlayFade_->setEndValue(hovering ? 1.0 : 0.0);
    overlay_->setVisible(true);
    // Quote blocks and cards added since the overlay was made would otherwise be stacked above it.
    overlay_->raise();
    overlayFade_->start();
}

double DesktopComposer::dropOverlayOpacity() const
{
    return overlayOpacity_->opacity();
}

void DesktopComposer::dragEnterEvent(QDragEnterEvent* e)
{
    // Returning without accepting refuses the drag, so text or a web link shows no overlay here.
    if (!composerDropHasFiles(*e->mimeData())) return;
    e->acceptProposedAction();
    setDragHovering(true);
}

void DesktopComposer::dragLeaveEvent(QDragLeaveEvent*)
{
    setDragHovering(false);
}

void DesktopComposer::dropEvent(QDropEvent* e)
{
    // Qt sends no leave event after a drop, so the overlay has to be faded out here.
    setDragHovering(false);
    e->acceptProposedAction();
    stageDrop(*e->mimeData());
}

void DesktopComposer::resizeEvent(QResizeEvent*)
{
    // The overlay is not part of the layout and has to follow the size by hand.
    overlay_->setGeometry(rect());
}

// Stops the recorder, waits for the clip and passes it to the session. A clip reported as 0
// seconds long is sent as 1 second; no clip, or an exception while stopping, is passed on as empty
// bytes with length 0.
Task<void> DesktopComposer::sendRecordedVoice()
{
    QPointer<DesktopComposer> self(this);
    // This shared copy keeps the recorder alive during the wait, even if the bar is destroyed
    // meanwhile.
    const std::shared_ptr<VoiceRecorder> recorder = bar_->recorder();
    std::optional<AudioRecordingResult> result;
    try {
        Task<std::optional<AudioRecordingResult>> stopping = recorder->stopRecording();
        result = co_await std::move(stopping);
    } catch (const std::exception&) {
        result.reset(); // counts as no recording
    }
    if (!self) co_return;
    // The recorder's own length goes with the clip; no clip reads "Couldn't record".
    fireAndForget("composer.voice", session_->sendVoice(result ? result->bytes : QByteArray(),
                                                        result ? std::max<int64_t>(1, result->durationSeconds) : 0));
}

// The parent owns the new composer; with a null parent, the caller has to delete it.
QWidget* createDesktopComposer(ProviderContainer& scope, const ComposerTarget& target, QWidget* parent)
{
    return new DesktopComposer(scope, target, parent);
}
