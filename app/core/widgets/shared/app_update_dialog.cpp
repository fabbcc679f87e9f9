/*
 * Builds the update dialog from a stage that is read anew each time. One function maps arguments
 * and stage to texts, and a rebuild step fills the frame's body from them, makes the buttons and
 * lays the route out again. It runs once before the route opens and then on each change of the
 * stage holder. The route is marked with the holder's address, by which the closing function finds
 * the dialog again. The task ends when the route delivers its result.
 */
#include "app/core/widgets/shared/app_update_dialog.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "app/l10n/app_localizations.h"
#include "platform/widgets/modal_route.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Marks an update dialog's route with the stage holder it follows.
constexpr const char* kUpdateDialogStage = "halvornUpdateDialogStage";

// The received share of the total, kept within 0..1; none while the total is unknown.
std::optional<double> downloadFraction(const AppUpdateDownloading& d)
{
    if (d.total < 1) return std::nullopt;
    return std::clamp(static_cast<double>(d.received) / static_cast<double>(d.total), 0.0, 1.0);
}

QLabel* smallTertiary(QWidget* context, const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(kitFont(AppTextStyles::bodySmall()));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, KitRoles::textTertiary(AppPaletteContext::palette(context)));
    label->setPalette(pal);
    return label;
}

void buildBody(QWidget* context, AppDialogFrame* frame, const AppUpdateDialogView& view)
{
    frame->setTitle(view.title);
    frame->clearBody();
    // Only the offer has a build line, so this one test also decides whether the notes are shown.
    if (!view.buildLine.isEmpty()) {
        frame->addContent(smallTertiary(context, view.buildLine, "updateBuildLine"));
        frame->addGap(8);
        auto* scroll = new QScrollArea;
        scroll->setObjectName("updateNotes");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        auto* probe = new AppDialogFrame(context); // only to style the message like the dialogs'
        QLabel* notes = probe->addMessage(view.notes);
        // The label must leave the probe before the probe is deleted, or it would be deleted along
        // with it as a child.
        notes->setParent(holder);
        column->addWidget(notes);
        delete probe;
        scroll->setWidget(holder);
        scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
        const int natural = holder->sizeHint().height();
        scroll->setFixedHeight(std::min(natural, KitLook::kUpdateNotesMaxHeight));
        frame->addContent(scroll);
    }
    if (view.showsProgress) {
        frame->addContent(new KitProgressBar(view.progress));
        frame->addGap(8);
        frame->addContent(smallTertiary(context, view.caption, "updateCaption"));
    } else if (!view.caption.isEmpty()) {
        // Of the stages only the failed one lands here: it has a caption but no progress bar.
        frame->addMessage(view.caption);
    }
}

} // namespace

// An empty stage means the offer, a set one a running or failed update. The labels in actions only
// describe the buttons: showAppUpdateDialog builds the real ones in its own list, in the same
// order, so a change to one needs the other.
AppUpdateDialogView appUpdateDialogView(const AppUpdateDialogArgs& args, const std::optional<AppUpdateStage>& stage)
{
    const AppLocalizations& l10n = appL10n();
    AppUpdateDialogView view;
    if (!stage) {
        view.title = l10n.appDialogUpdateTitle(args.versionName);
        const QString code = QString::number(args.versionCode);
        view.buildLine = args.localBuild ? l10n.appDialogUpdateBuildTransition(QString::number(*args.localBuild), code)
                                         : l10n.appDialogUpdateBuild(code);
        view.notes = args.description.trimmed().isEmpty() ? l10n.appDialogUpdateDefaultDescription() : args.description;
        if (!args.forced) view.actions.append(l10n.appDialogUpdateLater());
        view.actions.append(l10n.appDialogUpdateNow());
        view.dismissible = !args.forced;
        return view;
    }
    if (const auto* d = std::get_if<AppUpdateDownloading>(&*stage)) {
        view.title = l10n.appversionDownloadingTitle(args.versionName);
        view.showsProgress = true;
        view.progress = downloadFraction(*d);
        // Received 50 of a total of 200 gives 0.25, shown as 25. Without a fraction the text says
        // that the size is unknown.
        view.caption = view.progress ? l10n.appversionDownloadPercent(QString::number(qRound(*view.progress * 100)))
                                     : l10n.appversionDownloadingUnknownSize();
        view.actions.append(l10n.commonCancel());
    } else if (std::holds_alternative<AppUpdateInstalling>(*stage)) {
        view.title = l10n.appversionInstallingTitle();
        view.showsProgress = true;
        view.caption = l10n.appversionInstallingBody();
    } else {
        view.title = l10n.appversionUpdateFailedTitle();
        view.caption = l10n.appversionUpdateFailedBody();
        if (!args.forced) view.actions.append(l10n.appDialogUpdateLater());
        view.actions.append(l10n.appversionUseBrowserDownload());
    }
    return view;
}

QCoro::Task<void> showAppUpdateDialog(QWidget* context, AppUpdateDialogArgs args)
{
    auto* frame = new AppDialogFrame(context);
    // The opener may go while the dialog stays (a sign-out during a download): later stages
    // take their look from the dialog's own card then.
    const QPointer<QWidget> opener(context);
    const QPointer<AppUpdateStageHolder> holder(args.stage);
    // Filled only after the route is opened, since the first rebuild runs before that and finds it
    // null. The button callbacks share it and look the route up when pressed, and a route already
    // gone reads as null.
    auto slot = std::make_shared<QPointer<ModalRoute>>();
    auto shared = std::make_shared<AppUpdateDialogArgs>(args);

    // Reads the holder at the time of the call. With no holder, or one already destroyed, the
    // answer is no stage, the same as for an offer.
    auto currentStage = [holder]() -> std::optional<AppUpdateStage> {
        return holder ? holder->value() : std::nullopt;
    };
    auto rebuild = [=] {
        const QPointer<ModalRoute> guard = *slot;
        const std::optional<AppUpdateStage> stage = currentStage();
        const AppUpdateDialogView view = appUpdateDialogView(*shared, stage);
        buildBody(opener ? opener.data() : frame, frame, view);
        const AppLocalizations& l10n = appL10n();
        const QString laterText = l10n.appDialogUpdateLater();
        const QString nowText = l10n.appDialogUpdateNow();
        const QString cancelText = l10n.commonCancel();
        const QString browserText = l10n.appversionUseBrowserDownload();
        QList<DialogAction> actions;
        auto later = [=](bool full) { return AppButton::neutral(laterText, [slot] { if (*slot) (*slot)->close(); }, {.fullWidth = full}); };
        if (!stage) {
            if (!shared->forced) actions.append({laterText, later});
            // An unforced offer without a stage holder has nothing further to show, so it closes
            // before the update starts. With a holder it stays open to show the download, and a
            // forced one stays in any case.
            const bool closesFirst = !shared->forced && !shared->stage;
            auto start = [slot, shared, closesFirst] {
                if (closesFirst && *slot) (*slot)->close();
                if (shared->onStart) shared->onStart();
            };
            actions.append({nowText, [=](bool full) {
                                return AppButton::primary(nowText, start, {.size = AppButtonSize::medium, .fullWidth = full});
                            }});
        } else if (std::holds_alternative<AppUpdateDownloading>(*stage)) {
            actions.append({cancelText, [=](bool full) {
                                return AppButton::neutral(cancelText, [shared] { if (shared->onCancel) shared->onCancel(); },
                                                          {.fullWidth = full});
                            }});
        } else if (std::holds_alternative<AppUpdateFailed>(*stage)) {
            if (!shared->forced) actions.append({laterText, later});
            actions.append({browserText, [=](bool full) {
                                return AppButton::primary(browserText,
                                                          [shared] { if (shared->onBrowser) shared->onBrowser(); },
                                                          {.size = AppButtonSize::medium, .fullWidth = full});
                            }});
        }
        frame->setActions(actions);
        if (guard) guard->relayout();
        // The new content shows on the next turn; only then does the card's size hint count it.
        if (guard) QTimer::singleShot(0, guard.data(), [guard] { if (guard) guard->relayout(); });
    };
    rebuild();
    ModalRoute* route = openAppDialog(context, frame, !args.forced && !args.stage);
    // Stored as a number for comparison only, never turned back into a pointer. No holder gives 0.
    route->setProperty(kUpdateDialogStage, QVariant::fromValue(reinterpret_cast<quintptr>(args.stage)));
    *slot = route;
    // Evaluated at each call, unlike the flag passed when opening: an unforced offer allows the
    // pop, refuses it while any stage is set and allows it again once the stage is cleared.
    route->setPopGuard([shared, currentStage] { return !shared->forced && !currentStage(); });
    // The frame as context ends the connection when it is destroyed, so no rebuild touches a
    // deleted frame.
    if (holder) QObject::connect(holder.data(), &AppUpdateStageHolder::changed, frame, rebuild);
    frame->setFocus(Qt::OtherFocusReason);
    co_await route->result();
}

void closeAppUpdateDialog(QWidget* context, const AppUpdateStageHolder* stage)
{
    // A null stage gives 0, which matches a dialog opened without a holder but not a route lacking
    // the property, whose value is an invalid variant.
    const QVariant mark = QVariant::fromValue(reinterpret_cast<quintptr>(stage));
    const QList<ModalRoute*> routes = ModalRoute::routesOf(context ? context->window() : nullptr);
    // Goes from the end of the list and stops at the first match, so one call never closes two
    // dialogs.
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        if ((*it)->property(kUpdateDialogStage) == mark) {
            (*it)->close();
            return;
        }
    }
}
