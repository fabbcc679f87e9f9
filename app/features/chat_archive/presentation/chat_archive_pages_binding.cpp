/*
 * Overrides the two opener providers with functions that open the export and import pages. Each
 * opener keeps a pointer to the container it was made in and looks up the busy state there at
 * every call, so the container has to outlive the opener.
 */
#include "app/features/chat_archive/presentation/chat_archive_pages_binding.h"

#include "app/features/chat_archive/logic/archive_busy.h"
#include "app/features/chat_archive/presentation/archive_export_desktop.h"
#include "app/features/chat_archive/presentation/archive_import_desktop.h"

#include <QPointer>

// Both doors keep the one-task rule: while a task runs they open nothing.
std::vector<ProviderOverride> chatArchivePagesBindings()
{
    std::vector<ProviderOverride> out;
    out.push_back(archiveExportOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return ArchiveExportOpener([scope](QWidget* context, std::optional<QString> chatId) {
            // Read at call time rather than watched, so a task started after the opener was made
            // still blocks it. A null context also opens nothing.
            if (!context || scope->read(archiveBusyKindProvider)) return;
            openArchiveExportPage(*scope, context, std::move(chatId));
        });
    }));
    out.push_back(archiveImportOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return ArchiveImportOpener([scope](QWidget* context) {
            if (!context || scope->read(archiveBusyKindProvider)) return;
            openArchiveImportPage(*scope, context);
        });
    }));
    return out;
}
