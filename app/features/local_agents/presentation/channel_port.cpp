#include "app/features/local_agents/presentation/channel_port.h"

const Provider<LocalAgentsChannelPort> localAgentsChannelPortProvider{"localAgentsChannelPort",
                                                                      [](Ref&) { return LocalAgentsChannelPort{}; }};
