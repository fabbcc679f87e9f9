#include "app/core/providers/push_dispatcher.h"

const Provider<std::shared_ptr<PushDispatcher>> pushDispatcherProvider{
    "pushDispatcher", [](Ref&) { return std::make_shared<PushDispatcher>(); }};
