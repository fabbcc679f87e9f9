#pragma once
// A group's description in the Markdown sheet: editable by the owner (3000 characters at most),
// read-only with the lock note for everyone else.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QString>

class QWidget;

inline constexpr int kGroupDescriptionMaxLength = 3000;

QWidget* makeGroupDescriptionEditorPage(ProviderContainer& scope, QString chatId, QString description, bool mayEdit);
