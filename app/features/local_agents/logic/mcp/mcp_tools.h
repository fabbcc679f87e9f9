#pragma once
// The fixed tool catalogue the loopback tool server lists to a turn's coding agent: names,
// the descriptions the model reads, and the argument schemas.

#include "app/core/services/local_agent/mcp_tool_spec.h"

#include <QList>
#include <QStringList>

// The main tool list (29 tools, owner_permission not among them).
const QList<McpToolSpec>& halvornMainToolSpecs();
// The list served by default: the main list followed by owner_permission (30 tools).
const QList<McpToolSpec>& halvornMcpToolCatalogue();

// Names of the main tool list, in list order.
QStringList halvornMcpToolNames();
// The names handed to a host for a turn: without the page reader unless the host takes it.
QStringList halvornToolNamesForHost(bool withPageReader);
