#pragma once
// The small controls of the agent management page: the round picture that changes on a tap,
// the platform pill and the document row (title, optional hint and value, chevron); and what the
// desktop and the narrow management pages both open: sub-pages, the QR control, the settings form.

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AgentProfileEditor;
class ManageConfigRenderer;
class LocalAgentHost;
class QLabel;
class QLayout;
class QToolButton;
class DesktopRowInk;

class AgentAvatarPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 80;
    // Without onTap (while uploading) it takes no taps and keeps the arrow pointer.
    AgentAvatarPicker(ProviderContainer& scope, QString avatarUrl, QString name, bool uploading, std::function<void()> onTap,
                      QWidget* parent = nullptr);
    bool uploading() const { return uploading_; }
    bool interactive() const { return static_cast<bool>(onTap_); }
    bool hoverShown() const;
    QString avatarUrl() const { return avatarUrl_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString avatarUrl_;
    bool uploading_;
    std::function<void()> onTap_;
    QPointer<QWidget> hover_;
};

// None for an empty platform.
QWidget* agentPlatformPill(const QString& platform);

struct AgentDocRowOptions {
    QString title;
    QString hint;
    std::function<void()> onTap;
    QString value;
    bool muted = false;
    bool chevron = false;
};

class AgentDocRow : public QWidget {
    Q_OBJECT
public:
    explicit AgentDocRow(AgentDocRowOptions options, QWidget* parent = nullptr);
    bool hintShown() const { return hint_ != nullptr; }
    QString valueText() const;
    DesktopRowInk* ink() const { return ink_; }

private:
    QLabel* hint_ = nullptr;
    QLabel* value_ = nullptr;
    DesktopRowInk* ink_ = nullptr;
};

// Sends one item of the settings form; a failure shows its snack on context and fails the row.
Task<void> changeAgentConfigItem(QPointer<QWidget> context, ProviderContainer* scope, QString agentId, QString key, Json value);

// Pushes page over context (a further page of its sheet, else a new sheet) without waiting for
// it; when context has gone first the page is deleted unshown. `tag` names the push in the log.
void pushAgentManageSubPage(std::string tag, QWidget* context, QWidget* page, QString title,
                            DesktopModalSize size = DesktopModalSize::standard);
// The bio and behaviour editors pushed over a management page; a saved text goes to editor.
void openAgentBioEditor(std::string tag, QWidget* context, ProviderContainer& scope, AgentProfileEditor* editor);
void openAgentBehaviorEditor(std::string tag, QWidget* context, ProviderContainer& scope, AgentProfileEditor* editor);

// Takes a page's built content out of its layout and deletes it later; the rebuilt one takes its
// place in the same pass.
void retireAgentManageContent(QLayout* layout, QWidget* content);

// The control that opens the agent's QR card; it says "QR" where the icon theme has no picture.
QToolButton* agentQrButton(const QString& objectName, QObject* receiver, std::function<void()> onTap);

// The settings form of a platform-managed agent: each change is sent at once, a failure shows
// its snack on page, a stored change fetches the form again so the form follows what the
// service holds. A page keeps one form across its renders: form is created when null, else
// given the editor's current text.
ManageConfigRenderer* agentConfigForm(QWidget* page, ProviderContainer& scope, AgentProfileEditor* editor,
                                      ManageConfigRenderer* form = nullptr);

// The host of model services reached over an API (the persona and character rows are its own).
bool agentHostIsApiModel(const LocalAgentHost& host);
