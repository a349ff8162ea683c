#!/bin/bash
# Runs a command with a terminal for its standard streams, as `script` gives
# one, and exits with its status:  run_in_terminal.sh COMMAND [ARG...]
# The terminal is 57 columns wide, a width no default has, so that the
# console's own width can be told from one made up.
set -euo pipefail
exec script -qec "stty cols 57 rows 24 && $(printf '%q ' "$@")" /dev/null
