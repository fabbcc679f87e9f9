#pragma once
// The lists the composer's picker card shows: the conversation's members for "@" (with the
// everyone row) and the slash commands for "/". Both keep a keyboard highlight that the
// controller moves, scroll it into view and report picks and row menus through callbacks.

#include "app/features/chat/logic/writing_aids/slash_commands.h"
#include "platform/state/state.h"

#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;
class QPropertyAnimation;

class ComposerPickerRow : public QWidget {
    Q_OBJECT
public:
    ComposerPickerRow(QWidget* leading, QString title, QString subtitle, bool pinned, int height, QWidget* parent = nullptr);
    static int leadingInset(bool hasLeading = true) { return hasLeading ? 48 : 12; }
    void setHighlighted(bool on);
    bool highlighted() const { return highlighted_; }
    QString title() const { return title_; }
    std::function<void()> onTap;
    std::function<void(QPoint)> onRowMenu;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString title_;
    bool pinned_;
    bool highlighted_ = false;
    bool hovered_ = false;
};

// A list of rows with a fixed pitch, at most 220 high, scrolling when longer.
class ComposerPickerList : public QScrollArea {
    Q_OBJECT
public:
    ComposerPickerList(int pitch, QWidget* parent = nullptr);
    int highlight() const { return highlight_; }
    int rowCount() const { return int(rows_.size()); }
    ComposerPickerRow* row(int i) const { return rows_.at(size_t(i)); }
    void moveHighlight(int delta);
    // A new list (signature changed) resets the highlight.
    void setRows(std::vector<ComposerPickerRow*> rows, const QString& signature, QWidget* emptyView = nullptr);
    int pitch() const { return pitch_; }
    // Runs after every new set of rows (the card follows the list's height).
    std::function<void()> onRowsChanged;
    // The scroll offset the last highlight move aims at (tests).
    int scrollTarget() const { return scrollTarget_; }

private:
    void ensureHighlightVisible();
    void refreshHighlight();

    int pitch_;
    int highlight_ = -1;
    int scrollTarget_ = 0;
    QString signature_;
    QWidget* body_;
    QVBoxLayout* column_;
    std::vector<ComposerPickerRow*> rows_;
    QPropertyAnimation* scroll_;
};

struct MentionEntry {
    QString displayName;
    QString userId;
};

class MentionMemberOverlay : public ComposerPickerList {
    Q_OBJECT
public:
    MentionMemberOverlay(ProviderContainer& scope, QString chatId, QString selfId, QWidget* parent = nullptr);
    void setQuery(const QString& query);
    bool pickHighlighted();
    const std::vector<MentionEntry>& entries() const { return entries_; }
    std::function<void(QString userId, QString displayName)> onPick;
    std::function<void(QPoint, QString userId, QString displayName, bool pinned)> onRowMenu;

private:
    void rebuild();
    void watchPeer(const QString& userId);

    ProviderContainer& scope_;
    QString chatId_;
    QString selfId_;
    QString query_;
    std::vector<MentionEntry> entries_;
    std::vector<ProviderSubscription> subs_;
    QSet<QString> watched_;
};

class SlashCommandOverlay : public ComposerPickerList {
    Q_OBJECT
public:
    SlashCommandOverlay(ProviderContainer& scope, QWidget* parent = nullptr);
    void setQuery(const QString& query);
    bool pickHighlighted();
    const QList<SlashCandidate>& candidates() const { return candidates_; }
    std::function<void(QString)> onPick;
    std::function<void(QPoint, QString name, bool pinned)> onRowMenu;

private:
    void rebuild();

    ProviderContainer& scope_;
    QString query_;
    QList<SlashCandidate> candidates_;
    std::vector<ProviderSubscription> subs_;
};

// The rounded, bordered surface of the composer's pop-up cards (pickers, quick phrases).
void paintComposerPopupCard(QWidget& card);

// The card around either list.
class ComposerPickerCard : public QFrame {
    Q_OBJECT
public:
    explicit ComposerPickerCard(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* content_;
};
