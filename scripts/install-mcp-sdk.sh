#!/usr/bin/env bash
# Installs the pinned MCP SDK (tests/mcp_interop/package.json and its lock file) into
# build/mcp-sdk with `npm ci`. The tool server's interop test, the stand-in harness and the
# machine channel's helper-script test drive their servers through it; they are skipped while
# it is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-$here/build/mcp-sdk}"
mkdir -p "$target"
cp "$here/tests/mcp_interop/package.json" "$here/tests/mcp_interop/package-lock.json" "$target/"
npm ci --no-audit --no-fund --silent --prefix "$target"
echo "$target/node_modules"
