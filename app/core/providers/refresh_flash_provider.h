#pragma once
// An application-wide counter that lists increment when a refresh happened; the refresh flash
// line above a list flashes on each change.
//
//   scope.read(refreshFlashProvider.notifier)->increment();

#include "platform/state/state.h"

class RefreshFlashNotifier : public StateNotifier<int> {
public:
    RefreshFlashNotifier() : StateNotifier(0) {}
    void increment() { setState(state() + 1); }
};

extern const NotifierProvider<RefreshFlashNotifier> refreshFlashProvider;
