#pragma once
// The plain-text label every page of the Local Agents tab builds its text with: one font, one
// colour, wrapped or on one line. Text from agents and services is never read as rich text.

#include <QColor>

class QFont;
class QLabel;
class QString;
class QWidget;
struct AppTextStyle;

QLabel* localAgentsText(const QString& text, const QFont& font, QColor color, QWidget* parent, bool wrap = false);
QLabel* localAgentsText(const QString& text, const AppTextStyle& style, QColor color, QWidget* parent, bool wrap = false);
