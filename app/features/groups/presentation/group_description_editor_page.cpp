/*
 * Builds the Markdown sheet for a group's description, either editable or locked. The editable
 * form saves through the group repository, invalidates the group details so that listening pages
 * show the new text, and then closes itself with a message.
 */
#include "app/features/groups/presentation/group_description_editor_page.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

QWidget* makeGroupDescriptionEditorPage(ProviderContainer& scope, QString chatId, QString description, bool mayEdit)
{
    const AppLocalizations& l10n = appL10n();
    // Filled after the sheet is built, because onSave is part of the options the sheet is made
    // from and needs to reach it.
    auto holder = std::make_shared<QPointer<MarkdownTextSheet>>();
    MarkdownTextSheetOptions options{
        .mode = mayEdit ? MarkdownTextMode::edit : MarkdownTextMode::viewWithLock,
        .initialText = description,
        .title = l10n.chatGroupDescription(),
        .maxLength = mayEdit ? std::optional<int>(kGroupDescriptionMaxLength) : std::nullopt,
        .hint = mayEdit ? l10n.chatGroupDescriptionHint() : l10n.chatGroupDescriptionEmpty(),
        .lockNote = l10n.chatGroupDescriptionLockHint(),
    };
    // Only the editable form gets a save callback.
    if (mayEdit) {
        ProviderContainer* container = &scope;
        // A failure reaches the sheet, which stays open and says so.
        options.onSave = [container, chatId, holder](QString text) -> Task<void> {
            co_await container->read(groupRepositoryProvider)->updateGroupDescription(chatId, text);
            container->invalidate(conversationDetailsProvider(chatId));
            if (QPointer<MarkdownTextSheet> sheet = *holder) {
                showAppSnack(sheet, appL10n().chatGroupDescriptionUpdated(), AppSnackType::success);
                popModalResult(sheet);
            }
        };
    }
    // Has no parent yet; the caller must take it over, for example by pushing it as a sub-page.
    auto* sheet = new MarkdownTextSheet(std::move(options));
    sheet->setObjectName(QStringLiteral("group-description-editor"));
    *holder = sheet;
    return sheet;
}
