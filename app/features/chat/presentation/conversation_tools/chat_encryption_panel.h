#pragma once
// The lock in a direct conversation's header and the panel it opens: what the encryption
// status means and, when only the user's own switch is off, the button that turns it on.
//
//   auto* lock = new ChatEncryptionIcon(scope, chatId, peerId, false, peerIsAgent);

#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"
#include "app/core/e2ee_policy/toggle/e2ee_toggle.h"
#include "app/features/chat/presentation/conversation_tools/chat_encryption_visuals.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class AppButton;
class QLabel;
class QStackedLayout;

class ChatEncryptionPanel : public QWidget {
    Q_OBJECT
public:
    using Toggle = std::function<Task<E2eeToggleResult>(ProviderContainer& scope, bool on)>;
    ChatEncryptionPanel(ProviderContainer& scope, ChatEncryptionStatus status, ChatEncryptionKey key, bool agentPeer,
                        QWidget* parent = nullptr);

    QString headline() const;
    QString body() const;
    EncryptionGlyph* glyph() const { return glyph_; }
    AppButton* enableButton() const { return enable_; }
    bool enabling() const { return enabling_; }
    // The switch it calls (tests put a controlled one in).
    void setToggle(Toggle toggle) { toggle_ = std::move(toggle); }
    Task<void> enable();

private:
    ProviderContainer& scope_;
    ChatEncryptionStatus status_;
    ChatEncryptionKey key_;
    bool agentPeer_;
    EncryptionGlyph* glyph_;
    QLabel* headline_;
    QLabel* body_;
    AppButton* enable_ = nullptr;
    bool enabling_ = false;
    Toggle toggle_;
};

class ChatEncryptionIcon : public QWidget {
    Q_OBJECT
public:
    ChatEncryptionIcon(ProviderContainer& scope, QString chatId, QString peerId, bool isGroup, bool agentPeer, QWidget* parent = nullptr);

    enum class Form { nothing, placeholder, button };
    Form form() const { return form_; }
    std::optional<ChatEncryptionStatus> status() const { return status_; }
    QToolButton* button() const { return button_; }
    EncryptionGlyph* glyph() const { return glyph_; }
    // Opens the panel in a sheet; completes when it closes.
    Task<void> openPanel();

private:
    void onStatus(const AsyncValue<ChatEncryptionStatus>& value);
    void show(Form form);
    void collapse();

    ProviderContainer& scope_;
    ChatEncryptionKey key_;
    bool agentPeer_;
    bool active_;
    Form form_ = Form::nothing;
    std::optional<ChatEncryptionStatus> status_;
    QToolButton* button_;
    EncryptionGlyph* glyph_;
    std::vector<ProviderSubscription> subs_;
};
