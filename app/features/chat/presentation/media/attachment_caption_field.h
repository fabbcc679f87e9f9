#pragma once
// The caption under files about to be sent: "Say something…", one to three lines inside a fill
// that follows the focus; Enter submits, Shift+Enter breaks the line, and the Enter that
// commits an input method's composition only commits it.
//
//   auto* caption = new AttachmentCaptionField(dialog);
//   caption->onSubmit = [dialog] { dialog->send(); };
//   layout->addWidget(caption->frame());

#include <QPlainTextEdit>

#include <functional>

class InputFocusFill;
class QKeyEvent;

enum class CaptionKeyAction { field, submit, commitOnly };
// What a key press in the caption does: only a plain Enter with a submit action submits; the
// Enter that commits a composition does nothing more.
CaptionKeyAction decideCaptionKey(const QKeyEvent& event, bool composing, bool canSubmit);

class AttachmentCaptionField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 3;
    static constexpr int kSlack = 6;

    explicit AttachmentCaptionField(QWidget* parent = nullptr);

    // The rounded fill holding the field: the widget to put in a layout.
    InputFocusFill* frame() const { return frame_; }
    bool composing() const { return !preedit_.isEmpty(); }
    // Lines the field shows now, 1 to 3; longer captions scroll.
    int visibleLines() const { return lines_; }

    std::function<void()> onSubmit;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void fitLines();

    InputFocusFill* frame_;
    QString preedit_;
    int lines_ = 1;
};
