#!/usr/bin/env bash
# Sets up what is missing (packages, the program's build) and starts the
# program; arguments go to it. Quick when everything is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --program
exec build/quenmark "$@"
