#pragma once
// Where push messages would be routed. The desktop build registers no handler, so only the
// de-duplication set of seen push keys matters here: sign-out forgets it.

#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <memory>

class PushDispatcher {
public:
    virtual ~PushDispatcher() = default;
    // True the first time a key is seen.
    bool markSeen(const QString& key) { return seen_.contains(key) ? false : (seen_.insert(key), true); }
    virtual void clear() { seen_.clear(); }
    int seenCount() const { return static_cast<int>(seen_.size()); }

private:
    QSet<QString> seen_;
};

extern const Provider<std::shared_ptr<PushDispatcher>> pushDispatcherProvider;
