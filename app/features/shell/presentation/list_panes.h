#pragma once
// The list column beside its detail pane on the conversation and contacts tabs: the column
// with its header, the row that puts list and detail side by side with the drag handle on
// their edge, and the contact pane with its card.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "app/core/models/friendship.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppRouter;
class QLabel;
class DesktopColumnHeader;
class VerticalResizeHandle;

// The header with the title and trailing actions over the routed list page.
class ListColumn : public QWidget {
    Q_OBJECT
public:
    ListColumn(const QString& title, QWidget* body, QWidget* actions, QWidget* parent = nullptr);
    DesktopColumnHeader* header() const { return header_; }
    QWidget* body() const { return body_; }

private:
    DesktopColumnHeader* header_;
    QWidget* body_;
};

// The list at exactly the given width, the detail filling the rest, and a 14-pixel handle whose
// left edge lies on the list's right edge. Dragging it sets the stored list width.
class ResizableListPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHandleWidth = 14;
    ResizableListPane(ProviderContainer& scope, double width, QWidget* list, QWidget* detail, QWidget* parent = nullptr);

    void setListWidth(double width);
    int listWidth() const;
    QWidget* list() const { return list_; }
    QWidget* detail() const { return detail_; }
    VerticalResizeHandle* handle() const { return handle_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* list_;
    QWidget* detail_;
    VerticalResizeHandle* handle_;
    double width_;
    double dragStartWidth_ = 0;
    double dragged_ = 0;
};

// A plain panel with a muted text in its middle.
QWidget* makeShellPlaceholder(const QString& text, QWidget* parent);

// The card of one friend: avatar, name (the remark when set) with the agent tag, the bio when
// set, and the button that opens the direct conversation in the chat pane.
class ContactCard : public QWidget {
    Q_OBJECT
public:
    ContactCard(ProviderContainer& scope, AppRouter& router, Friendship friendship, QWidget* parent = nullptr);
    QString shownName() const;
    bool showsBio() const { return bio_ != nullptr; }
    bool showsAgentBadge() const { return agentBadge_ != nullptr; }
    QWidget* startButton() const { return start_; }
    // Resolves the conversation, selects it and switches to the conversation tab; a failure
    // changes nothing.
    void startChat();

private:
    ProviderContainer& scope_;
    AppRouter& router_;
    Friendship friend_;
    QLabel* name_;
    QLabel* bio_ = nullptr;
    QWidget* agentBadge_ = nullptr;
    QWidget* start_;
};

// The selected contact's card, or a placeholder.
class ContactDetailPane : public QWidget {
    Q_OBJECT
public:
    ContactDetailPane(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);
    // The placeholder's text, or empty while a card shows.
    QString placeholderText() const;
    ContactCard* card() const { return card_; }

private:
    void rebuild();

    ProviderContainer& scope_;
    AppRouter& router_;
    QPointer<QWidget> shown_;
    QPointer<ContactCard> card_;
    QString placeholder_;
    std::optional<Friendship> shownFriend_;
    bool shownOnce_ = false;
    std::vector<ProviderSubscription> subs_;
};
