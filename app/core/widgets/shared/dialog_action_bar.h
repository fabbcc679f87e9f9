#pragma once
// The button area of every dialog: one row of equal buttons when the widest label fits each of
// them, else a stack of full-width buttons with the dismissing (first) action at the bottom.
// Labels are measured in the body style at weight 600 under the shell's text scale.
//
//   DialogActionBar bar({{cancel, [&](bool full) { return AppButton::neutral(cancel, ..., {full}); }}, ...}, window);

#include "app/core/widgets/shared/app_button.h"

#include <QList>
#include <QWidget>

#include <functional>

struct DialogAction {
    QString label;
    // Builds the button; the bar always asks for a full-width one.
    std::function<AppButton*(bool fullWidth)> builder;
};

class DialogActionBar : public QWidget {
    Q_OBJECT
public:
    // windowWidth: the width of the window the dialog opens in.
    DialogActionBar(QList<DialogAction> actions, int windowWidth, QWidget* parent = nullptr);

    bool isRow() const { return row_; }
    // The buttons in the order they are shown.
    const QList<AppButton*>& buttons() const { return buttons_; }

    // The widest label of the actions in the bar's font; 0 for none.
    static double maxLabelWidth(const QStringList& labels);
    // (window - 80) capped at 420, minus 48: at most the dialogs' 372.
    static double availableWidth(int windowWidth);
    // Whether n buttons of the widest label w fit in one row.
    static bool fitsRow(double widestLabel, int n, int windowWidth);

private:
    QList<AppButton*> buttons_;
    bool row_ = true;
};
