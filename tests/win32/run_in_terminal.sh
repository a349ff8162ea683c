#!/bin/bash
# Runs a command with a terminal for its standard streams, as `script` gives
# one, and exits with its status:  run_in_terminal.sh COMMAND [ARG...]
set -euo pipefail
exec script -qec "$(printf '%q ' "$@")" /dev/null
