#pragma once
// One user and the way to ask them to be friends: avatar, name, bio, a short greeting and
// "Add friend". For the signed-in user's own id or a pending request it says so instead; a
// friend gets "View details", the profile page. Opened as a modal sub-page titled "Add contact".
//
//   pushModalSubPage(this, new AddContactPage(scope, userId, greeting), l10n.contactsAddContactTitle());

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class AppButton;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;

// The typed text trimmed when that is not empty, else the fallback.
QString friendRequestGreeting(const QString& typed, const QString& fallback);

class AddContactPage : public QWidget {
    Q_OBJECT
public:
    AddContactPage(ProviderContainer& scope, QString userId, std::optional<QString> initialGreeting = std::nullopt,
                   QWidget* parent = nullptr);

    static constexpr int kGreetingMaxLength = 60;

    // None when the field is not shown.
    QPlainTextEdit* greetingField() const;
    // The primary button ("Add friend", or "View details" for a friend), none when a text stands in its place.
    AppButton* actionButton() const { return button_; }
    bool sending() const { return sending_; }
    bool sent() const { return sent_; }
    // "Hi, I'm " + nickname (or user name), else the default greeting.
    QString selfIntro() const;

private:
    void render();
    void renderAction(bool self, bool isFriend);
    Task<void> sendRequest();

    ProviderContainer& scope_;
    QString userId_;
    std::optional<QString> initialGreeting_;
    bool sending_ = false;
    bool sent_ = false;
    QStackedLayout* stack_;
    QWidget* content_;
    QVBoxLayout* headerSlot_;
    QWidget* header_ = nullptr;
    QWidget* greetingBox_;
    QPlainTextEdit* greeting_;
    QVBoxLayout* actionSlot_;
    QWidget* action_ = nullptr;
    AppButton* button_ = nullptr;
    QWidget* loading_;
    QWidget* notFound_;
    std::vector<ProviderSubscription> subs_;
};
