/*
 * Shows one conversation's wallpaper in a live preview with the controls under it. Edits go to the
 * wallpaper notifier and not to the page's own state; the subscription on this chat's entry then
 * calls show(), which updates the canvas, the bubble colour and the controls together. Picking a
 * picture is a coroutine that may outlive the page, so it works on local copies and asks alive_
 * before it touches a member.
 */
#include "app/features/chat/presentation/conversation_tools/chat_wallpaper_page.h"

#include "app/core/files/last_pick_directory.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/chat_surface_preview.h"
#include "app/features/chat/logic/conversation_tools/chat_wallpaper_pick.h"
#include "app/features/chat/presentation/shared/chat_wallpaper_canvas.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"

#include <QCoroSignal>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QVBoxLayout>

ChatWallpaperPage::ChatWallpaperPage(ProviderContainer& scope, QString chatId, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), chooser_(&ChatWallpaperPage::chooseWithDialog)
{
    setObjectName(QStringLiteral("chat-wallpaper-page"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    preview_ = new ChatSurfacePreview(this);
    canvas_ = new ChatWallpaperCanvas;
    preview_->setBackdrop(canvas_);
    layout_->addWidget(preview_, 1);
    // Only this conversation's entry rebuilds the page.
    const QString id = chatId_;
    // Gives no value when the map holds no wallpaper for this chat, so removing the entry reaches
    // show() as nullopt and brings back the empty controls.
    auto entryOfChat = [id](const WallpaperMap& map) -> std::optional<WallpaperEntry> {
        auto it = map.constFind(id);
        if (it == map.cend()) return std::nullopt;
        return *it;
    };
    subs_.push_back(scope_.listen(select(chatWallpaperProvider, entryOfChat),
                                  [this](const std::optional<WallpaperEntry>*, const std::optional<WallpaperEntry>& next) { show(next); }));
    show(scope_.read(chatWallpaperProvider.notifier)->entryOf(chatId_));
    debugPrint("[chat_wallpaper] page opened");
}

// A runPick() still waiting holds its own reference to this flag, so it can read false here after
// the page's memory is gone.
ChatWallpaperPage::~ChatWallpaperPage() { *alive_ = false; }

// The constructor builds the controls with the palette seen from its first parent, so a change of
// parent builds them again. show() takes its argument by value and gets a copy, which it is free
// to move back into entry_.
void ChatWallpaperPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Placed in its sheet: the colours of the theme found there.
    if (event->type() == QEvent::ParentChange) show(entry_);
}

void ChatWallpaperPage::show(std::optional<WallpaperEntry> entry)
{
    entry_ = std::move(entry);
    auto notifier = scope_.read(chatWallpaperProvider.notifier);
    canvas_->setWallpaper(entry_, entry_ ? notifier->imagePathOf(*entry_) : QString());
    // The callback keeps its own copy of the entry, so it has to be set again on each change or
    // the bubbles keep the old picture's colour.
    preview_->setOwnBubbleFill([entry = entry_](bool dark) -> std::optional<QColor> {
        // fromRgba keeps the alpha channel, which the QColor constructor from a QRgb would drop.
        if (const std::optional<QRgb> fill = wallpaperOwnBubbleFill(entry, dark)) return QColor::fromRgba(*fill);
        return std::nullopt;
    });
    rebuildControls();
}

void ChatWallpaperPage::rebuildControls()
{
    // Deleted later because the rebuild can be set off by a row of these very controls, such as
    // the follow toggle, whose handler is still on the stack.
    if (controls_) controls_->deleteLater();
    const AppLocalizations& l = appL10n();
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("chat-wallpaper-controls"));
    controls_->setAutoFillBackground(true);
    QPalette bg = controls_->palette();
    bg.setColor(QPalette::Window, AppPaletteContext::palette(this).background());
    controls_->setPalette(bg);
    auto* column = new QVBoxLayout(controls_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    QPointer<ChatWallpaperPage> self(this);
    auto pickAction = [self] {
        if (self) self->pick();
    };
    if (!entry_) {
        column->addWidget(new PanelCard({new PanelActionRow({.title = l.chatWallpaperChoosePhoto(), .onTap = pickAction})}, true, controls_));
        column->addSpacing(8);
        column->addWidget(new PanelSectionTitle(l.chatWallpaperEmptyHint(), controls_));
    } else {
        const QString current = entry_->sourceName.isEmpty() ? entry_->image : entry_->sourceName;
        column->addWidget(new PanelCard({new PanelInfoRow({.label = l.chatWallpaperCurrentLabel(), .value = current}),
                                         new PanelActionRow({.title = l.chatWallpaperRepick(), .onTap = pickAction}),
                                         new PanelActionRow({.title = l.chatWallpaperRemove(), .onTap = [self] {
                                                                 if (self) self->removeWallpaper();
                                                             }})},
                                        true, controls_));
        column->addSpacing(12);
        column->addWidget(new PanelCard({new PanelToggleRow({.title = l.chatWallpaperFollow(),
                                                             .subtitle = l.chatWallpaperFollowHint(),
                                                             .value = entry_->follow,
                                                             .onChanged = [self](bool v) {
                                                                 if (self) self->setFollow(v);
                                                             }})},
                                        true, controls_));
    }
    layout_->addWidget(controls_);
}

void ChatWallpaperPage::pick()
{
    // One dialog at a time: a second tap is ignored until runPick() clears the flag.
    if (picking_) return;
    picking_ = true;
    fireAndForget("chat_wallpaper.pick", runPick());
}

void ChatWallpaperPage::removeWallpaper() { scope_.read(chatWallpaperProvider.notifier)->remove(chatId_); }

void ChatWallpaperPage::setFollow(bool follow) { scope_.read(chatWallpaperProvider.notifier)->setFollow(chatId_, follow); }

Task<void> ChatWallpaperPage::runPick()
{
    // What is needed after the first wait is copied here, since the page may be destroyed while
    // the dialog is open.
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<PreferenceStore> prefs = scope_.read(preferenceStoreProvider);
    std::shared_ptr<ChatWallpaperNotifier> notifier = scope_.read(chatWallpaperProvider.notifier);
    const QString chatId = chatId_;
    const LastPickDirectory lastFolder(prefs, LastPickDirectory::chatWallpaper);
    auto choosing = chooser_(this, lastFolder.read().value_or(QString()));
    const std::optional<QString> path = co_await std::move(choosing);
    if (!*alive) co_return;
    if (!path || path->isEmpty()) {
        picking_ = false;
        co_return;
    }
    // Remembered before the picture is checked, so a refused file still counts for where the next
    // dialog starts.
    lastFolder.remember(*path);
    try {
        auto loading = loadWallpaperPick(*path);
        WallpaperPick picked = co_await std::move(loading);
        // No alive_ check comes before this: a picture already chosen is stored for the chat even
        // when the page has been closed meanwhile.
        auto storing = notifier->setWallpaper(chatId, picked.bytes, picked.sourceName, picked.derived);
        const WallpaperEntry entry = co_await std::move(storing);
        debugPrint("[chat_wallpaper] picture set " + entry.image.toStdString());
    } catch (const WallpaperPickError& e) {
        debugPrint(std::string("[chat_wallpaper] picture refused: ") + e.what());
        // A refusal is shown to the user; other failures are only logged.
        if (*alive) showAppSnack(this, wallpaperPickRefusalText(e.refusal()), AppSnackType::error);
    } catch (const std::exception& e) {
        debugPrint(std::string("[chat_wallpaper] picture not stored: ") + e.what());
    }
    // Reached after success and after both handlers; the cancel path above resets the flag itself.
    if (*alive) picking_ = false;
}

Task<std::optional<QString>> ChatWallpaperPage::chooseWithDialog(QWidget* parent, QString folder)
{
    // The parent owns the dialog and may delete it during the wait, which the QPointer turns into
    // null.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, appL10n().chatWallpaperTitle(), folder);
    dialog->setObjectName(QStringLiteral("chat-wallpaper-file-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.png *.webp)"));
    // The choice is kept as it is made: the dialog may be gone by the time the wait resumes.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(), [chosen](const QString& file) { *chosen = file; });
    // Returns at once, with no nested event loop; the wait is on finished, which comes for accept
    // and cancel alike.
    dialog->open();
    auto finishing = qCoro(dialog.data(), &QFileDialog::finished);
    co_await std::move(finishing);
    if (dialog) dialog->deleteLater();
    // On cancel no file is selected, so the shared value is still unset.
    if (!*chosen || (*chosen)->isEmpty()) co_return std::nullopt;
    co_return **chosen;
}
