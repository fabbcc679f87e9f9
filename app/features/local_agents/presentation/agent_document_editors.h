#pragma once
// The persona ("agent.md") and behaviour schedule ("schedule.md") of a local agent, each edited
// whole in the Markdown sheet under the agent's folder (its workspace root, else its work
// folder). Only a missing file opens on the default template: a file that cannot be read is
// shown as an error and cannot be saved over.

#include "app/core/services/local_agent/local_agent_binding.h"

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <optional>

// The file's text; the template when it does not exist; an error when it exists unreadable.
struct LocalAgentDocument {
    std::optional<QString> text;
    std::optional<QString> readError;
};
LocalAgentDocument readLocalAgentDocument(const QString& path, const QString& templateText);

QString localAgentFolderOf(const LocalAgentBinding& binding);

enum class LocalAgentDocumentKind { persona, schedule };

class LocalAgentDocumentEditorPage : public QWidget {
    Q_OBJECT
public:
    LocalAgentDocumentEditorPage(ProviderContainer& scope, LocalAgentDocumentKind kind, QString agentFolder,
                                 QWidget* parent = nullptr);
    const LocalAgentDocument& document() const { return document_; }
    // Writes the whole text (the persona through the runtime, which reloads it).
    Task<void> save(QString text);
    bool canSave() const { return document_.text.has_value(); }

private:
    ProviderContainer& scope_;
    LocalAgentDocumentKind kind_;
    QString folder_;
    LocalAgentDocument document_;
};

// The agent's documents until the agent management page exists: a sheet with its persona and
// its schedule.
class LocalAgentDocumentsPage : public QWidget {
    Q_OBJECT
public:
    LocalAgentDocumentsPage(ProviderContainer& scope, LocalAgentBinding binding, QWidget* parent = nullptr);
    void open(LocalAgentDocumentKind kind);

private:
    ProviderContainer& scope_;
    LocalAgentBinding binding_;
};
