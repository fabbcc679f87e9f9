#pragma once
// The composer at the bottom of an open conversation: the staged files, the text field with
// its keyboard rules and paste, the inline action icons, and the send (or stop) button; or,
// in voice mode, the voice row. It sends nothing itself: every action goes to its callbacks.

#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/composer/composer_keys.h"
#include "app/features/chat/logic/composer/composer_layout.h"
#include "app/features/chat/logic/composer/voice_recorder.h"
#include "app/features/chat/presentation/composer/composer_action_menu.h"
#include "app/core/widgets/shared/kit_motion.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>

class ActivityPulse;
class ComposerAttachmentTray;
class ComposerZipProgressGlyph;
class QHBoxLayout;
class QLabel;
class ComposerSwapFade;
class QStackedWidget;
class QToolButton;

// The field: Enter sends, Shift+Enter breaks the line, an Enter that commits a composition
// only commits it; Ctrl+V goes to the bar's paste. Dropped text is inserted where it falls;
// dropped files pass to the composer around the field.
class ComposerTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextField(QWidget* parent = nullptr);
    bool composing() const { return !preedit_.isEmpty(); }
    // Runs fn now, or once the open composition has ended.
    void writeAfterComposing(std::function<void()> fn);
    // Replaces the selection by text and puts the caret after it.
    void insertAtCaret(const QString& text);

    std::function<bool()> canSend;
    std::function<bool(const QKeyEvent&)> onPickerKey;

signals:
    void sendRequested();
    void pasteRequested();
    void pasteImageRequested();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    QString preedit_;
    std::vector<std::function<void()>> afterComposing_;
};

// A glyph button of the bar; a positioned tap reports the pointer's global position.
class ComposerActionIcon : public QWidget {
    Q_OBJECT
public:
    ComposerActionIcon(ComposerGlyph glyph, QString tooltip, QWidget* parent = nullptr);
    void setAccent(bool accent);
    void setGlyphPainter(std::function<void(QPainter&, const QRectF&, const QColor&)> painter);
    std::function<void(QPoint)> onTap;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    ComposerGlyph glyph_;
    std::function<void(QPainter&, const QRectF&, const QColor&)> painter_;
    bool accent_ = false;
    bool hovered_ = false;
};

struct DesktopInputBarCallbacks {
    std::function<void()> onSend;
    std::function<void(int)> onSendVoice; // whole seconds
    std::function<void()> onPickImage;
    std::function<void()> onPickFile;
    std::function<void()> onRecordStart;
    std::function<void()> onRecordCancel;
    std::function<Task<bool>()> onPasteImage;
    std::function<std::optional<QString>()> readClipboardText;
    std::function<bool(const QKeyEvent&)> onPickerKey;
    std::function<void(QString, QString)> onSticker;
    // A sticker of the user's own collection, by its file.
    std::function<void(QString)> onCollectedSticker;
    std::function<void(QPoint)> onQuickPhrases;
    std::function<void()> onScreenshot;
    std::function<void()> onStop; // set only with the user's own agent
    std::function<void(int)> onRemoveStaged;
    std::function<void(bool)> onSendOriginalChanged;
    std::function<void()> onCancelZip;
    std::function<void()> onTextChanged;
};

class DesktopInputBar : public QWidget {
    Q_OBJECT
public:
    enum class InputMode { text, voice };
    enum class VoiceState { idle, recording, cancel };
    static constexpr double kStopPulseMinOpacity = 0.55;
    static constexpr int kLevelCount = 24;
    static constexpr int kLevelIntervalMs = 120;
    static constexpr int kHintStyleMs = 150;

    DesktopInputBar(ProviderContainer& scope, DesktopInputBarCallbacks callbacks, QWidget* parent = nullptr);
    ~DesktopInputBar() override;

    ComposerTextField* field() const { return field_; }
    void setHintText(const QString& hint);
    void setCanSend(bool canSend);
    bool canSend() const { return canSend_; }
    void setStaged(const QList<PickedFile>& staged, bool sendOriginal);
    void setZipProgress(const std::optional<ComposerZipProgress>& progress);
    void setAgentThinking(bool thinking);
    // Only the direct conversation with one of the user's own agents has a stop.
    void setStopHandler(std::function<void()> onStop);
    void setFixedComposerHeight(std::optional<int> height);
    void setRecorder(std::shared_ptr<VoiceRecorder> recorder) { recorder_ = std::move(recorder); }
    const std::shared_ptr<VoiceRecorder>& recorder() const { return recorder_; }

    // What the trailing slot shows: "trailing-send" or "trailing-stop".
    QString trailingKey() const;
    QString attachTooltip() const;
    ComposerAttachmentTray* tray() const { return tray_; }
    InputMode mode() const { return mode_; }
    VoiceState voiceState() const { return voiceState_; }
    const std::array<double, kLevelCount>& levels() const { return levels_; }
    // The height level bar i shows now (it eases to a new level over 100 ms).
    double levelBarHeight(int i) const;
    // The inline icons' keys in order ("composer-icon-emoji", ...).
    QStringList inlineIconKeys() const;
    // The 150 ms swaps of the mode's content and of the trailing button.
    const ComposerSwapFade* modeSwap() const { return modeSwap_; }
    const ComposerSwapFade* trailingSwap() const { return trailingSwap_; }

    void setMode(InputMode mode);
    void toggleMode();
    void startVoiceRecording();
    void stopRecording(bool cancel);
    void handlePaste();
    void insertEmoji(const QString& emoji);
    ComposerActionMenu* showActionMenu(std::optional<QPoint> anchor);
    std::vector<ComposerActionSpec> actionSpecs(const QString& snapChord = QString());
    void showEmojiPicker(QPoint anchor);
    // The picker's page of collected stickers, with the given column count.
    QWidget* buildCollectedStickerGrid(int columns);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildTextComposer();
    QWidget* buildVoiceRow();
    void rebuildActions();
    void refreshTrailing();
    void refreshHeights();
    void refreshRecordingRow();
    void styleHint();
    Task<void> startRecording();
    void recordingStarted(bool started);
    void pasteText();
    void noImageOnClipboard();

    ProviderContainer& scope_;
    DesktopInputBarCallbacks cb_;
    ComposerTextField* field_;
    ComposerAttachmentTray* tray_;
    QStackedWidget* modes_;
    ComposerSwapFade* modeSwap_ = nullptr;
    ComposerSwapFade* trailingSwap_ = nullptr;
    QWidget* textBox_;
    QHBoxLayout* actionRow_;
    ComposerActionIcon* send_ = nullptr;
    ComposerActionIcon* stop_ = nullptr;
    ActivityPulse* stopPulse_ = nullptr; // holds stop_: it breathes while shown
    ComposerActionIcon* attach_ = nullptr;
    ComposerZipProgressGlyph* zip_ = nullptr;
    QWidget* voiceIdle_;
    QWidget* voiceRecording_;
    QLabel* elapsed_;
    QLabel* hint_;
    QWidget* levelBars_;
    // 0 calm, 1 near the limit; the hint's look follows it over 150 ms.
    KitTween hintEmphasis_{[this] { styleHint(); }};
    bool canSend_ = false;
    bool focusedOnShow_ = false;
    bool agentThinking_ = false;
    bool hasStaged_ = false;
    std::optional<int> fixedHeight_;
    std::optional<ComposerZipProgress> zip_progress_;
    InputMode mode_ = InputMode::text;
    VoiceState voiceState_ = VoiceState::idle;
    VoiceRecorderState recorderState_;
    std::shared_ptr<VoiceRecorder> recorder_ = std::make_shared<AbsentVoiceRecorder>();
    std::array<double, kLevelCount> levels_;
    std::optional<int64_t> recordStartMs_;
    TimerHandle levelTimer_;
    TimerHandle limitTimer_;
    TimerHandle secondTimer_;
    std::mt19937 random_{std::random_device{}()};
    std::vector<ProviderSubscription> subs_;
};
