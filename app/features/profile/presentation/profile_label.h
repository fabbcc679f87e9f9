#pragma once
// A label of the profile screens in a text style and a palette role of the theme it sits in,
// and the row that centres a widget at its own width.

#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_theme.h"

#include <QLabel>

class ProfileLabel : public QLabel {
    Q_OBJECT
public:
    ProfileLabel(QString text, const AppTextStyle& style, PaletteRole role, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyColour();
    PaletteRole role_;
};

QWidget* centredInRow(QWidget* child);
