/*
 * Loads an agent's document into an editor page and writes it back. The page reads the file once,
 * in its constructor, and what that read gave decides everything later: with text it builds the
 * sheet whose save callback leads to save(), without text it builds only an error label, and
 * save() refuses. The second page is the entry point, with a button for each document that pushes
 * a fresh editor page, so each opening reads the disk again.
 */
#include "app/features/local_agents/presentation/agent_document_editors.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

LocalAgentDocument readLocalAgentDocument(const QString& path, const QString& templateText)
{
    // A missing file counts as a successful read: the template becomes the text and readError
    // stays unset, so the page can save and thereby create the document.
    if (!QFileInfo::exists(path)) return {templateText, std::nullopt};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    // readAll has no error result of its own and can return only part of the file. Without this
    // check a truncated text would open as if it were whole, and saving it would cut the file
    // short.
    if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString()};
    return {QString::fromUtf8(bytes), std::nullopt};
}

QString localAgentFolderOf(const LocalAgentBinding& binding)
{
    return binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot;
}

LocalAgentDocumentEditorPage::LocalAgentDocumentEditorPage(ProviderContainer& scope, LocalAgentDocumentKind kind,
                                                           QString agentFolder, QWidget* parent)
    : QWidget(parent), scope_(scope), kind_(kind), folder_(std::move(agentFolder))
{
    // The kind chosen here selects the path, the template, the title and the hint together; save()
    // tests the same field to pick the way of writing.
    const bool persona = kind_ == LocalAgentDocumentKind::persona;
    setObjectName(persona ? QStringLiteral("persona-editor") : QStringLiteral("schedule-editor"));
    document_ = persona ? readLocalAgentDocument(HalvornDir::personaPath(folder_), HalvornDir::personaTemplate())
                        : readLocalAgentDocument(HalvornDir::schedulePath(folder_), AgentSchedule::templateText());
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The constructor ends here without a sheet, so nothing on this page can trigger a save. The
    // label shows the reason the file system gave.
    if (!document_.text) {
        auto* error = new QLabel(l.commonLoadFailed() + QStringLiteral(": ") + document_.readError.value_or(QString()), this);
        error->setObjectName(QStringLiteral("document-read-error"));
        error->setWordWrap(true);
        error->setContentsMargins(20, 20, 20, 20);
        error->setFont(AppTextStyles::bodySmall().font());
        column->addWidget(error);
        column->addStretch(1);
        return;
    }
    MarkdownTextSheetOptions options;
    options.initialText = *document_.text;
    options.title = persona ? l.localAgentsPersona() : l.localAgentsSchedule();
    options.hint = persona ? l.localAgentsPersonaHint() : l.localAgentsScheduleEditorHint();
    options.onSave = [this](QString text) { return save(std::move(text)); };
    column->addWidget(new MarkdownTextSheet(std::move(options), this));
}

Task<void> LocalAgentDocumentEditorPage::save(QString text)
{
    // Never over a file that could not be read: the owner's text there would be lost.
    if (!canSave()) throw std::runtime_error("the document could not be read");
    // The page can be closed and destroyed while the persona is being saved, so the coroutine
    // holds a guarded pointer to it.
    QPointer<LocalAgentDocumentEditorPage> self(this);
    const bool persona = kind_ == LocalAgentDocumentKind::persona;
    if (persona) {
        Task<void> saving = scope_.read(localAgentRuntimeProvider)->savePersona(folder_, text);
        co_await std::move(saving);
    } else {
        // The schedule is written directly, with no suspension, while the persona goes through the
        // runtime and is awaited.
        HalvornDir::writeSchedule(folder_, text);
    }
    // The write is finished even if the page is gone; only the message and the closing are
    // skipped, because both need a live widget.
    if (!self) co_return;
    // An exception from the awaited persona save leaves the coroutine before this point, so the
    // sheet stays open with its text and no success is announced.
    showAppSnack(this, persona ? appL10n().localAgentsPersonaSaved() : appL10n().localAgentsScheduleSaved(), AppSnackType::success);
    popModalResult(this);
}

LocalAgentDocumentsPage::LocalAgentDocumentsPage(ProviderContainer& scope, LocalAgentBinding binding, QWidget* parent)
    : QWidget(parent), scope_(scope), binding_(std::move(binding))
{
    setObjectName(QStringLiteral("agent-documents"));
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(12);
    auto* persona = AppButton::secondary(l.localAgentsPersona(), [this] { open(LocalAgentDocumentKind::persona); });
    persona->setObjectName(QStringLiteral("open-persona"));
    column->addWidget(persona);
    auto* schedule = AppButton::secondary(l.localAgentsSchedule(), [this] { open(LocalAgentDocumentKind::schedule); });
    schedule->setObjectName(QStringLiteral("open-schedule"));
    column->addWidget(schedule);
    column->addStretch(1);
}

void LocalAgentDocumentsPage::open(LocalAgentDocumentKind kind)
{
    const QString title = kind == LocalAgentDocumentKind::persona ? appL10n().localAgentsPersona() : appL10n().localAgentsSchedule();
    // Created without a parent and handed to the modal push below.
    auto* page = new LocalAgentDocumentEditorPage(scope_, kind, localAgentFolderOf(binding_));
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // its parameters into its own frame. Captures would live in the temporary lambda object, which
    // is destroyed at the end of this statement while the coroutine may still be suspended.
    fireAndForget("localAgents.document", [](QWidget* c, QWidget* p, QString t) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(c, p, std::move(t));
        co_await std::move(pushed);
    }(this, page, title));
}
