#pragma once
// The two text editors of an agent, each the shared Markdown sheet in its edit mode: the
// behaviour ("Community guidelines", up to 3,000 characters, sent exactly as typed) and the bio
// (up to 120 characters, sent trimmed). A successful save calls back with the sent text, shows
// its snack and closes the editor; a failed one leaves it open for another try.

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class MarkdownTextSheet;

class AgentBehaviorEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 3000;
    AgentBehaviorEditorPage(ProviderContainer& scope, QString agentId, QString initialText,
                            std::function<void(const QString&)> onSaved, QWidget* parent = nullptr);
    MarkdownTextSheet* sheet() const { return sheet_; }

private:
    static Task<void> saveText(QPointer<AgentBehaviorEditorPage> self, ProviderContainer* scope, QString agentId, QString text,
                               std::function<void(const QString&)> onSaved);
    MarkdownTextSheet* sheet_;
};

class AgentBioEditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 120;
    AgentBioEditorPage(ProviderContainer& scope, QString agentId, QString initialBio, std::function<void(const QString&)> onSaved,
                       QWidget* parent = nullptr);
    MarkdownTextSheet* sheet() const { return sheet_; }

private:
    static Task<void> saveBio(QPointer<AgentBioEditorPage> self, ProviderContainer* scope, QString agentId, QString text,
                              std::function<void(const QString&)> onSaved);
    MarkdownTextSheet* sheet_;
};
