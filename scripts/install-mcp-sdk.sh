#!/usr/bin/env bash
# Installs the pinned MCP SDK that the machine channel's helper-script test drives the shim
# with (its stdio client), into build/mcp-sdk; the test is skipped while it is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-$here/build/mcp-sdk}"
mkdir -p "$target"
npm install --no-audit --no-fund --silent --prefix "$target" "@modelcontextprotocol/sdk@1.32.2"
echo "$target/node_modules"
