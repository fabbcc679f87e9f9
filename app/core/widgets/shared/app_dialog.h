#pragma once
// The general dialogs: a confirmation (plain, destructive, or guarded by a typed phrase), a
// choice between options and a one-line input. Each opens as an in-window modal route over the
// dialog barrier, shares one frame (title, content, action bar) and completes when closed.
// Esc and a tap on the barrier dismiss; Enter confirms only a plain confirmation.
//
//   const AppConfirmOptions destructive{.destructive = true}; // named: see platform/async/task.h
//   const bool confirmed = co_await showAppConfirmDialog(this, title, body, l10n.commonDelete(), destructive);
//   if (confirmed) ... // named: see platform/async/task.h
//   std::optional<QString> name = co_await showAppInputDialog(this, title, hint, current);
//   const QList<AppDialogOption<bool>> options{{yes, true, true}, {no, false}};
//   std::optional<bool> move = co_await showAppChoiceDialog<bool>(this, title, body, options);

#include "app/core/widgets/shared/dialog_action_bar.h"
#include "platform/async/task.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class ModalRoute;

struct AppConfirmOptions {
    std::optional<QString> cancelLabel; // default: the catalogue's "Cancel"
    bool destructive = false;
    std::optional<QString> confirmPhrase;
};

struct AppInputOptions {
    bool allowEmpty = false;
    // Shown instead of the count; empty hides the counter.
    std::optional<QString> counterText;
    int maxLength = 64;
};

template <typename T> struct AppDialogOption {
    QString label;
    T value;
    bool primary = false;
};

Task<bool> showAppConfirmDialog(QWidget* context, QString title, QString message, QString confirmLabel,
                                AppConfirmOptions options = {});

Task<std::optional<QString>> showAppInputDialog(QWidget* context, QString title, QString hint, QString initialText,
                                                AppInputOptions options = {});

// The index of the chosen option, or none; the typed form below maps it to its value.
Task<std::optional<int>> showAppChoiceDialogIndex(QWidget* context, QString title, QString message,
                                                  QList<AppDialogOption<int>> options);

template <typename T>
Task<std::optional<T>> showAppChoiceDialog(QWidget* context, QString title, QString message, QList<AppDialogOption<T>> options)
{
    QList<AppDialogOption<int>> indexed;
    for (int i = 0; i < options.size(); ++i) indexed.append({options[i].label, i, options[i].primary});
    const std::optional<int> chosen = co_await showAppChoiceDialogIndex(context, std::move(title), std::move(message), indexed);
    if (!chosen) co_return std::nullopt;
    co_return std::optional<T>(options[*chosen].value);
}

// The card every dialog shows: title, content and action bar, at most 372 wide inside.
class AppDialogFrame : public QWidget {
    Q_OBJECT
public:
    AppDialogFrame(QWidget* context, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // The message in the body style, secondary colour, line height 1.5.
    QLabel* addMessage(const QString& message);
    void addContent(QWidget* content);
    void addGap(int px);
    void setActions(QList<DialogAction> actions);
    // Removes everything below the title (the update dialog rebuilds by stage).
    void clearBody();

    QLabel* titleLabel() const { return title_; }
    DialogActionBar* actionBar() const { return bar_; }
    // The card's width for a window: min(window - 80, 420).
    static int cardWidth(int windowWidth);

    // Enter and the keypad's Enter run this, when set.
    void setOnEnter(std::function<void()> onEnter) { onEnter_ = std::move(onEnter); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The opener may go while the dialog shows (a page closed under it): then the frame's own place answers.
    QPointer<QWidget> context_;
    const QWidget* paletteSource() const { return context_ ? context_.data() : this; }
    class QVBoxLayout* column_;
    class QVBoxLayout* body_;
    QLabel* title_;
    DialogActionBar* bar_ = nullptr;
    std::function<void()> onEnter_;
    int windowWidth_;
};

// Opens a frame as a dialog route over the dialog barrier of context's palette.
ModalRoute* openAppDialog(QWidget* context, AppDialogFrame* frame, bool barrierDismissible = true);
