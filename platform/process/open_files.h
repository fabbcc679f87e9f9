#pragma once
// The files this process holds open for writing, as absolute paths: what a clean-up of a
// working folder must not pull from under a writer. Empty where the system does not say.

#include <QSet>
#include <QString>

QSet<QString> filesOpenForWritingHere();
