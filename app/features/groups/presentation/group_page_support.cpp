/*
 * Small shared pieces for the group pages: a text label and a card coloured by palette role, the
 * role captions, error wording and sheet closing. Closing takes two steps:
 * rememberGroupSheetOpener() attaches the opener to the sheet, and closeGroupSheetWith() later
 * looks it up to decide where the notice appears.
 */
#include "app/features/groups/presentation/group_page_support.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/api_exception.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/l10n/app_localizations.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>

GroupTextLabel::GroupTextLabel(QString text, const AppTextStyle& style, PaletteRole role, QWidget* parent)
    : QLabel(std::move(text), parent), role_(role)
{
    setFont(style.font());
    applyColour();
}

void GroupTextLabel::setRole(PaletteRole role)
{
    role_ = role;
    applyColour();
}

// The palette is looked up from the label itself, so a new parent can mean other colours. Only
// ParentChange is answered: applyColour() calls setPalette(), which sends a PaletteChange of its
// own.
void GroupTextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::ParentChange) applyColour();
}

void GroupTextLabel::showEvent(QShowEvent* event)
{
    applyColour();
    QLabel::showEvent(event);
}

void GroupTextLabel::applyColour()
{
    // Works on a copy of the current palette, so only the text colour changes.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, AppPaletteContext::palette(this).color(role_));
    setPalette(p);
}

std::optional<QString> groupRoleLabel(const QString& role)
{
    if (role == QStringLiteral("owner")) return appL10n().chatGroupRoleOwner();
    if (role == QStringLiteral("admin")) return appL10n().chatGroupRoleAdmin();
    return std::nullopt;
}

PaletteRole groupRoleColour(const QString& role)
{
    return role == QStringLiteral("owner") ? PaletteRole::accent : PaletteRole::textSecondary;
}

namespace {
const QString kGroupSheetOpenerName = QStringLiteral("group-sheet-opener");

// A child of the sheet, so it goes when the sheet goes. The opener can be destroyed earlier, hence
// the QPointer.
class GroupSheetOpener : public QObject {
public:
    GroupSheetOpener(QWidget* opener, QObject* parent) : QObject(parent), opener(opener) { setObjectName(kGroupSheetOpenerName); }
    QPointer<QWidget> opener;
};
} // namespace

void rememberGroupSheetOpener(QWidget* sheetPage, QWidget* opener)
{
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(sheetPage)) new GroupSheetOpener(opener, sheet);
}

void closeGroupSheetWith(QWidget* page, const QString& notice, AppSnackType type)
{
    if (DesktopModalSheet* sheet = DesktopModalSheet::of(page)) {
        // Found by name: the holder has no meta-object of its own.
        auto* remembered = static_cast<GroupSheetOpener*>(sheet->findChild<QObject*>(kGroupSheetOpenerName, Qt::FindDirectChildrenOnly));
        // Worked out before closing, while the sheet and its children can still be asked. The
        // sheet's parent stands in when no opener was remembered or it is gone, and the QPointer
        // catches a widget destroyed by the closing.
        QPointer<QWidget> under = remembered && remembered->opener ? remembered->opener.data() : sheet->parentWidget();
        sheet->closeWith();
        if (under) showAppSnack(under, notice, type);
        return;
    }
    showAppSnack(page, notice, type);
    popModalResult(page);
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// as std::rethrow_exception requires.
bool groupIsServiceError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString groupServiceTextOr(const std::exception_ptr& error, const QString& fallback)
{
    return groupIsServiceError(error) ? humanError(error) : fallback;
}

GroupCard::GroupCard(QWidget* parent, PaletteRole fill, int radius) : QWidget(parent), fill_(fill), radius_(radius) {}

// Looks the colour up at each paint, so a repaint is enough to follow a palette change. Radius 0,
// as in the member rows, gives square corners.
void GroupCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppPaletteContext::palette(this).color(fill_));
    p.drawRoundedRect(rect(), radius_, radius_);
}

Task<void> pushGroupSubPage(QWidget* context, QWidget* page, QString title)
{
    co_await pushModalSubPage(context, page, std::move(title));
}
