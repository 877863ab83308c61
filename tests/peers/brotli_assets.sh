#!/usr/bin/env bash
# Every stored asset stream must decode with the brotli tool to the original file's bytes.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$CT_BINARY_DIR/tests/ct_dump_assets" "$work" > "$work/keys"
count=0
while read -r key; do
  name=${key#/}
  brotli --decompress --stdout "$work/$name.br" > "$work/$name"
  cmp "$work/$name" "$CT_DIST_DIR/$name"
  count=$((count + 1))
done < "$work/keys"
[ "$count" -eq 4 ] || { echo "expected 4 assets, found $count"; exit 1; }
# The icon is stored, not compressed: exactly four bytes of framing around the PNG.
[ $(( $(stat -c %s "$work/icon.png.br") - $(stat -c %s "$CT_DIST_DIR/icon.png") )) -eq 4 ]
echo "all $count asset streams decode to their files"
