#pragma once
// Lends a host a throw-away tool server for its check-up: the host may list the tools, every
// call is refused, and the answer says whether the tools were listed and how many were offered.

#include "app/core/services/local_agent/local_agent_host.h"

class LocalMcpToolSurfaceProbe : public ToolSurfaceProber {
public:
    QCoro::Task<std::optional<ToolSurfaceObservation>> observe(
        std::function<QCoro::Task<void>(HostToolSurface)> use) override;
};
