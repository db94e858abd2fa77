#!/usr/bin/env bash
# Prepares the integration tests' peers that do not come from Debian (npm packages).
set -euo pipefail
cd "$(dirname "$0")"
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package.json -nt node_modules ]; then
    npm install --no-audit --no-fund --loglevel=error
  fi
fi
