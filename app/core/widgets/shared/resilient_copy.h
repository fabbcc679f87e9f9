#pragma once
// Copying that survives a busy clipboard: one retry after 120 ms, then the busy-clipboard snack
// and false. After a copy the user sees an acknowledgement: a control that swaps its icon for a
// check for one cycle (AckSwap), or a check badge next to the element copied from.
//
//   const bool copied = co_await copyTextResiliently(this, text); // named: see platform/async/task.h
//   if (copied) showInAnchorCheck(this);

#include "app/core/widgets/shared/kit_motion.h"
#include "platform/async/task.h"

#include <QWidget>

#include <functional>

// Where copied text goes. trySet answers false when the platform refuses (another program
// holds the clipboard); any other failure is thrown and reaches the caller.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    virtual bool trySet(const QString& text) = 0;

    // The port in force: the system clipboard unless a ScopedClipboardPort overrides it.
    static ClipboardPort& current();

private:
    friend class ScopedClipboardPort;
    static ClipboardPort* override_;
};

class ScopedClipboardPort {
public:
    explicit ScopedClipboardPort(ClipboardPort& port);
    ~ScopedClipboardPort();
    ScopedClipboardPort(const ScopedClipboardPort&) = delete;
    ScopedClipboardPort& operator=(const ScopedClipboardPort&) = delete;

private:
    ClipboardPort* previous_;
};

Task<bool> copyTextResiliently(QWidget* context, QString text);

// Swaps between two looks: the builder gets the acknowledged flag and the trigger, which the
// control calls after a successful copy; the flag holds for 1230 ms after the last trigger.
class AckSwap : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(bool acknowledged, std::function<void()> trigger)>;
    explicit AckSwap(Builder builder, QWidget* parent = nullptr);

    bool acknowledged() const { return acknowledged_; }
    void trigger();

private:
    void rebuild();

    Builder builder_;
    QWidget* content_ = nullptr;
    bool acknowledged_ = false;
    TimerHandle reset_;
};

// A check badge popping up beside (or, at the window's right edge, inside) anchor for one
// acknowledgement cycle; it ignores the pointer.
void showInAnchorCheck(QWidget* anchor);

// The badge itself.
class AckCheck : public QWidget {
    Q_OBJECT
public:
    explicit AckCheck(QWidget* overlay);
    double progress() const { return anim_.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KitTween anim_;
    TimerHandle hold_;
    TimerHandle safety_;
};

// A selection area: Ctrl+C over selected text inside it (labels, text views and fields) goes
// through copyTextResiliently; an empty selection copies nothing.
class ResilientSelectionArea : public QWidget {
    Q_OBJECT
public:
    explicit ResilientSelectionArea(QWidget* child, std::function<void(const QString&)> onSelectionChanged = {},
                                    QWidget* parent = nullptr);

    // The selected text now, or empty.
    QString selectedText() const;
    // Copies the selection (the copy shortcut's step).
    void copySelection();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    std::function<void(const QString&)> onSelectionChanged_;
    QString lastSelection_;
};
