#!/usr/bin/env bash
# Runs vorn from the given build folder. Until the server can run the demo repository, this shows the help.
set -euo pipefail
build=${1:-build}
exec "$build/bin/vorn"
