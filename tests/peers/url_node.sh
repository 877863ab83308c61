#!/usr/bin/env bash
# Our URL parser against node's WHATWG URL on the same inputs (see url_node.mjs).
set -euo pipefail
: "${CT_SOURCE_DIR:?}" "${CT_BINARY_DIR:?}"
probe="$CT_BINARY_DIR/tests/ct_url_probe"
if [[ ! -x "$probe" ]]; then
  echo "missing $probe: build the project first" >&2
  exit 1
fi
exec node "$CT_SOURCE_DIR/tests/peers/url_node.mjs" "$probe"
