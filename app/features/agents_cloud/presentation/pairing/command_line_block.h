#pragma once
// A command to hand to an agent, in a rounded monospace box; a click anywhere copies the whole
// text, runs the callback and, with the copy glyph shown, turns it into a check for a moment.
//
//   auto* block = new CommandLineBlock(command, [this] { afterCopy(); });

#include <QFrame>
#include <QString>

#include <functional>

class AckSwap;
class QLabel;

struct CommandLineBlockOptions {
    bool copyGlyph = false;
    bool alignGlyphTop = false; // level with the first line instead of centred
};

class CommandLineBlock : public QFrame {
    Q_OBJECT
public:
    CommandLineBlock(QString command, std::function<void()> onCopied = {}, CommandLineBlockOptions options = {},
                     QWidget* parent = nullptr);
    const QString& command() const { return command_; }
    void setCommand(const QString& command);
    // What a click does.
    void copy();
    AckSwap* glyph() const { return glyph_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString command_;
    std::function<void()> onCopied_;
    QLabel* text_;
    AckSwap* glyph_ = nullptr;
};
