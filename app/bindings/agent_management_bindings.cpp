#include "app/bindings/agent_management_bindings.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/presentation/management/open_agent_manage.h"
#include "app/features/local_agents/presentation/agent_document_editors.h"
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/l10n/app_localizations.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace {

constexpr int kAgentAvatarSide = 512;

// The picked picture, upright and at most 512 pixels a side, as JPEG.
Task<std::optional<QByteArray>> agentAvatarFromFileDialog(QPointer<QWidget> context)
{
    const QString path = QFileDialog::getOpenFileName(context, QString(), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"));
    if (path.isEmpty()) co_return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    if (image.width() > kAgentAvatarSide || image.height() > kAgentAvatarSide)
        image = image.scaled(kAgentAvatarSide, kAgentAvatarSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    flat.save(&buffer, "JPEG", 90);
    co_return bytes;
}

Task<void> agentDocumentEditor(QPointer<QWidget> context, ProviderContainer* scope, LocalAgentBinding binding,
                               LocalAgentDocumentKind kind)
{
    if (!context) co_return;
    const QString title = kind == LocalAgentDocumentKind::persona ? appL10n().localAgentsPersona() : appL10n().localAgentsSchedule();
    auto* page = new LocalAgentDocumentEditorPage(*scope, kind, localAgentFolderOf(binding));
    auto pushed = pushModalSubPage(context, page, title);
    co_await std::move(pushed);
}

} // namespace

std::vector<ProviderOverride> agentManagementBindings()
{
    std::vector<ProviderOverride> out;
    out.push_back(agentManageOpenerBinding());
    out.push_back(agentManagePortsProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        AgentManagePorts ports;
        ports.pickAvatarImage = agentAvatarFromFileDialog;
        ports.modelField = [](AgentManageModelFieldInputs inputs, QWidget* parent) -> QWidget* {
            ModelPickerOptions options;
            options.models = inputs.models;
            options.value = inputs.value.isEmpty() ? inputs.defaultModel.value_or(QString()) : inputs.value;
            options.allowCustom = inputs.allowCustom;
            options.onChanged = std::move(inputs.onChanged);
            return new ModelPickerField(std::move(options), parent);
        };
        ports.openPersonaEditor = [scope](QPointer<QWidget> context, LocalAgentBinding binding) {
            return agentDocumentEditor(std::move(context), scope, std::move(binding), LocalAgentDocumentKind::persona);
        };
        ports.openScheduleEditor = [scope](QPointer<QWidget> context, LocalAgentBinding binding) {
            return agentDocumentEditor(std::move(context), scope, std::move(binding), LocalAgentDocumentKind::schedule);
        };
        return ports;
    }));
    return out;
}
