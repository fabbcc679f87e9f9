#pragma once
// The lower part of a moment card: its comments, one line each (a tap answers one, a secondary
// press deletes one the user may delete), and the composer that opens on demand with a reply
// chip, the emoji button, the input (Ctrl+Enter sends) and the send button. It keeps only the
// composer's state, which belongs to the moment shown: a rebind to another one starts it closed.
//
//   auto* section = new CommentsSectionDesktop(scope, moment, card);
//   section->setMoment(updated);          // same id, new comments
//   section->rebind(other);               // another id, the composer closed and empty
//   section->openComposer();              // the comment pill

#include "app/features/moments/data/moment_item.h"
#include "platform/state/state.h"

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

class CommentsSectionDesktop : public QWidget {
    Q_OBJECT
public:
    CommentsSectionDesktop(ProviderContainer& scope, MomentItem moment, QWidget* parent = nullptr);
    ~CommentsSectionDesktop() override;

    void setMoment(MomentItem moment);
    void rebind(MomentItem moment);
    void openComposer(std::optional<QString> replyToId = std::nullopt, std::optional<QString> replyToName = std::nullopt);
    void closeComposer();
    void clearReplyTarget();
    void send();

    bool composerOpen() const { return open_; }
    bool sending() const { return sending_; }
    const std::optional<QString>& replyToId() const { return replyToId_; }
    // The composer's parts, built on first use.
    QPlainTextEdit* input();
    QWidget* sendButton();
    QWidget* emojiButton();
    // The reply chip's text, empty without a reply target.
    QString replyChipText() const;
    // The rows, then the composer's reply chip, emoji button, input and send button.
    QList<QWidget*> tabStops() const;
    // The comment rows, in order.
    QList<QWidget*> rows() const { return rows_; }
    // Whether the signed-in user may delete the comment.
    bool mayDelete(const CommentItem& comment) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureComposer();
    void rebuildRows();
    void syncComposer();
    void onFocusLost();
    void openEmojiPicker(QPoint at);
    void showDeleteMenu(const CommentItem& comment, QPoint at);
    QString nameOf(const QString& userId) const;

    ProviderContainer& scope_;
    MomentItem moment_;
    bool open_ = false;
    bool sending_ = false;
    bool emojiOpen_ = false;
    bool composing_ = false;
    std::optional<QString> replyToId_;
    std::optional<QString> replyToName_;
    QVBoxLayout* column_;
    QWidget* divider_;
    QVBoxLayout* rowsBox_;
    QList<QWidget*> rows_;
    QWidget* composer_ = nullptr;
    QWidget* chip_ = nullptr;
    QWidget* chipClose_ = nullptr;
    QLabel* chipText_ = nullptr;
    QPlainTextEdit* input_ = nullptr;
    QWidget* emojiButton_ = nullptr;
    QWidget* sendButton_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The authors whose names the rows show, each watched by one of subs_ after the first.
    QSet<QString> watched_;
    std::vector<ProviderSubscription> subs_;
};
