#!/usr/bin/env bash
# The panel's copy of the language table and its test shell's reading of set_settings against
# the shell's own (see shell_contract.mjs).
set -euo pipefail
: "${CT_SOURCE_DIR:?}" "${CT_BINARY_DIR:?}"
probe="$CT_BINARY_DIR/tests/ct_shell_contract"
if [[ ! -x "$probe" ]]; then
  echo "missing $probe: build the project first" >&2
  exit 1
fi
exec node "$CT_SOURCE_DIR/tests/peers/shell_contract.mjs" "$probe"
