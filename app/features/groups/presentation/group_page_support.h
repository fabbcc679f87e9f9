#pragma once
// Small pieces every group page shares: labels in a text style and palette role, the role
// labels of members, closing the whole sheet with a notice that outlives it, and the error text
// of a failed call.

#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_theme.h"
#include "platform/async/task.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

enum class AppSnackType;

// A label that takes its colour from the theme it is shown under.
class GroupTextLabel : public QLabel {
    Q_OBJECT
public:
    GroupTextLabel(QString text, const AppTextStyle& style, PaletteRole role, QWidget* parent = nullptr);
    void setRole(PaletteRole role);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyColour();
    PaletteRole role_;
};

// "Owner" or "Admin"; none for any other role.
std::optional<QString> groupRoleLabel(const QString& role);
// The owner's label stands out; an admin's is muted.
PaletteRole groupRoleColour(const QString& role);

// Remembers who opened a sheet, so that a notice shown as it closes lands under it.
void rememberGroupSheetOpener(QWidget* sheetPage, QWidget* opener);

// Closes the sheet around page (or pops the page outside one) and shows the notice where it
// stays visible afterwards.
void closeGroupSheetWith(QWidget* page, const QString& notice, AppSnackType type);

// The service's text of an ApiException, else fallback.
QString groupServiceTextOr(const std::exception_ptr& error, const QString& fallback);
bool groupIsServiceError(const std::exception_ptr& error);

// A widget filled with one palette role, with rounded corners (the kit's card look).
class GroupCard : public QWidget {
    Q_OBJECT
public:
    explicit GroupCard(QWidget* parent = nullptr, PaletteRole fill = PaletteRole::surface, int radius = 12);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteRole fill_;
    int radius_;
};

// A sub-page of the sheet around context, completing when it closes.
Task<void> pushGroupSubPage(QWidget* context, QWidget* page, QString title);
