#pragma once
// Which snack bar the user sees: tests read what the program told them the way the user does,
// either among a window's visible bars or as the nearest snack host's current bar.

#include "app/core/widgets/shared/app_snack.h"
#include "platform/widgets/snack_host.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace testsupport {

// The first visible snack bar inside in (with that message when one is given), or none.
inline AppSnackBar* shownSnackBar(const QWidget& in, const QString& message = {})
{
    for (AppSnackBar* bar : in.findChildren<AppSnackBar*>())
        if (bar->isVisible() && (message.isEmpty() || bar->message() == message)) return bar;
    return nullptr;
}

// The message of the first visible snack bar inside in, or empty when none shows.
inline QString shownSnack(const QWidget& in)
{
    const AppSnackBar* bar = shownSnackBar(in);
    return bar ? bar->message() : QString();
}

// The messages of every visible snack bar inside in, in child order.
inline QStringList shownSnacks(const QWidget& in)
{
    QStringList out;
    for (AppSnackBar* bar : in.findChildren<AppSnackBar*>())
        if (bar->isVisible()) out << bar->message();
    return out;
}

// The message of the bar the snack host nearest to near shows, or empty when it shows none.
inline QString hostedSnack(const QWidget* near)
{
    SnackHost* host = near ? SnackHost::nearest(near) : nullptr;
    auto* bar = host ? qobject_cast<AppSnackBar*>(host->current()) : nullptr;
    return bar ? bar->message() : QString();
}

} // namespace testsupport
