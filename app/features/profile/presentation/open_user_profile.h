#pragma once
// Opens a user's profile page titled "Details": in a sheet of its own, or as a further page of
// the sheet the context is in. Completes when the page has closed.

#include "app/core/shell/profile_doors.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

Task<void> openUserProfile(ProviderContainer& scope, QPointer<QWidget> context, QString userId, ProfileOpening opening);
