#pragma once
// The quick-phrase popover beside the composer's bolt action: the phrases this conversation
// shows, sent by a click, inserted from the row menu, reordered by dragging their grips, and
// an add row; a small form adds, edits or deletes a phrase.
//
//   co_await showQuickCommandPopover(this, scope, {.conversationKey = peerId, .anchor = at,
//                                    .fill = insert, .send = send, .peerIsAgent = true});

#include "app/features/chat/logic/writing_aids/quick_commands.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

struct QuickCommandPopoverArgs {
    std::optional<QString> conversationKey;
    QPoint anchor; // global
    std::function<void(QString)> fill;
    std::function<void(QString)> send;
    bool peerIsAgent = false;
};

QColor quickPhraseNameColor(const QWidget* context, QuickCommandScope scope);
QString quickPhraseScopeLabel(QuickCommandScope scope);
// The six defaults in the active language.
QList<QuickCommandSeed> defaultQuickCommandSeeds();

class QuickCommandCard;

// The popover's full-window layer: Escape or a click outside the card closes it.
class QuickCommandShell : public QWidget {
    Q_OBJECT
public:
    QuickCommandShell(ProviderContainer& scope, QWidget* window, QuickCommandPopoverArgs args);
    QuickCommandCard* card() const { return card_; }
    void close(); // completes the popover
    Task<void> closed() const { return done_.future(); }
    void place();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuickCommandPopoverArgs args_;
    QuickCommandCard* card_;
    Completer<void> done_;
};

class QuickCommandCard : public QWidget {
    Q_OBJECT
public:
    QuickCommandCard(ProviderContainer& scope, QuickCommandShell* shell, const QuickCommandPopoverArgs& args);
    const QList<QuickCommand>& shown() const { return shown_; }
    QWidget* row(int i) const { return rows_.at(size_t(i)); }
    QWidget* addRow() const { return addRow_; }
    // The drop of a drag from the shown index to its new place among the others.
    void dropRow(int oldIndex, int newIndex);
    // A row's grip drag: the row follows the pointer (dy from the press) and the rows it passes
    // make room; the release drops it where it stands.
    void beginRowDrag(int index);
    void moveRowDrag(double dy);
    void endRowDrag(double dy);
    void openEditor(std::optional<QuickCommand> phrase);
    void openRowMenu(int index, QPoint global);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    int rowDragTarget(double dy) const;

    ProviderContainer& scope_;
    QuickCommandShell* shell_;
    QuickCommandPopoverArgs args_;
    QList<QuickCommand> shown_;
    QVBoxLayout* list_;
    std::vector<QWidget*> rows_;
    QWidget* addRow_ = nullptr;
    int dragFrom_ = -1;
    std::vector<int> dragTops_;
    std::vector<ProviderSubscription> subs_;
};

// The add and edit form, shown in a compact modal sheet.
class QuickCommandEditForm : public QWidget {
    Q_OBJECT
public:
    QuickCommandEditForm(ProviderContainer& scope, std::optional<QuickCommand> phrase, std::optional<QString> conversationKey,
                         QWidget* parent = nullptr);
    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* contentField() const { return content_; }
    QPushButton* saveButton() const { return save_; }
    QuickCommandScope scope() const { return scopeChoice_; }
    void chooseScope(QuickCommandScope scope);
    void save();
    void remove();

private:
    void refreshSave();
    void closeForm();

    ProviderContainer& scope_;
    std::optional<QuickCommand> phrase_;
    std::optional<QString> conversationKey_;
    QuickCommandScope scopeChoice_;
    QLineEdit* name_;
    QPlainTextEdit* content_;
    QPushButton* save_;
    std::vector<std::pair<QuickCommandScope, QPushButton*>> chips_;
};

// Seeds the defaults, then shows the popover until it closes.
Task<void> showQuickCommandPopover(QWidget* context, ProviderContainer& scope, QuickCommandPopoverArgs args);
// The open popover of a window, or none (tests).
QuickCommandShell* openQuickCommandShell(const QWidget* window);
