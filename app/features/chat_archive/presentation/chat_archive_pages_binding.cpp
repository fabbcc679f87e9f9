#include "app/features/chat_archive/presentation/chat_archive_pages_binding.h"

#include "app/features/chat_archive/logic/archive_busy.h"
#include "app/features/chat_archive/presentation/archive_export_desktop.h"

#include <QPointer>

ProviderOverride chatArchivePagesBinding()
{
    return archiveExportOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return ArchiveExportOpener([scope](QWidget* context, std::optional<QString> chatId) {
            // The same one-task rule as the page's entry on the privacy page.
            if (!context || scope->read(archiveBusyKindProvider)) return;
            openArchiveExportPage(*scope, context, std::move(chatId));
        });
    });
}
