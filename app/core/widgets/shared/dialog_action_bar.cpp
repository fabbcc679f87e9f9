/*
 * Chooses between a row and a stack once, while the bar is being built, from the label texts and
 * the given window width; a later resize does not revisit the choice. The constructor measures the
 * widest label, tests whether that many buttons fit side by side, then creates the buttons in
 * display order, so the stored list matches the screen.
 */
#include "app/core/widgets/shared/dialog_action_bar.h"

#include "app/core/widgets/shared/kit_look.h"

#include <QBoxLayout>
#include <QFontMetricsF>

#include <cmath>

double DialogActionBar::maxLabelWidth(const QStringList& labels)
{
    const QFontMetricsF fm(kitFont(AppTextStyles::bodyMedium(), 600));
    double widest = 0;
    for (const QString& label : labels) widest = std::max(widest, fm.horizontalAdvance(label));
    return widest;
}

double DialogActionBar::availableWidth(int windowWidth)
{
    // A 400 px window gives min(320, 420) - 48 = 272; from 500 px up the result stays at 372.
    return std::min<double>(windowWidth - KitLook::kActionWindowMargin, KitLook::kActionWidthCap) - KitLook::kActionInset;
}

bool DialogActionBar::fitsRow(double widestLabel, int n, int windowWidth)
{
    // The buttons share the row equally, so the widest label sets the width counted for each of
    // them.
    const double required = (widestLabel + KitLook::kActionLabelPadding) * n + KitLook::kActionGap * (n - 1);
    const double available = availableWidth(windowWidth);
    if (std::isnan(required) || std::isnan(available)) return false;
    return required <= available;
}

DialogActionBar::DialogActionBar(QList<DialogAction> actions, int windowWidth, QWidget* parent) : QWidget(parent)
{
    setObjectName("dialogActionBar");
    QStringList labels;
    for (const DialogAction& a : actions) labels.append(a.label);
    row_ = fitsRow(maxLabelWidth(labels), static_cast<int>(actions.size()), windowWidth);
    if (!row_ && !actions.isEmpty()) actions.append(actions.takeFirst()); // the dismissing one goes last
    auto* layout = new QBoxLayout(row_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(KitLook::kActionGap);
    for (const DialogAction& a : actions) {
        AppButton* button = a.builder(true);
        button->setFullWidth(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Equal stretch keeps the buttons of a row equally wide; adding them to the layout also
        // makes the bar their parent.
        layout->addWidget(button, 1);
        buttons_.append(button);
    }
}
