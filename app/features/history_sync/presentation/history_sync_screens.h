#pragma once
// The history-transfer screens in the root scope: the source's question to its user, asked over
// the main window, and the sync monitor that the rail's glyph opens.
//
//   for (ProviderOverride& o : historySyncScreenBindings([root] { return root->data(); })) ...

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "app/features/history_sync/logic/history_sync_pusher.h"
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <vector>

// Asks over the window: which device asks (platform and id) and, with encryption off, that
// the history travels readable; "Send history" or "Not now". The returned function closes an
// unanswered question.
std::function<void()> askHistorySyncConsent(QWidget* context, const HistorySyncConsentQuestion& question,
                                            std::function<void(bool)> answer);

std::vector<ProviderOverride> historySyncScreenBindings(std::function<QWidget*()> window);
