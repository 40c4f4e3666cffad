#!/usr/bin/env bash
# Fails unless QEL_create_interface_factory is the only function the shared library
# exports; type information of the public classes (objects, not functions) may be
# exported as well.
set -euo pipefail
lib="$1"
functions=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwi]$/ {print $3}')
if [ "$functions" != "QEL_create_interface_factory" ]; then
  echo "unexpected exported functions in $lib:" >&2
  echo "$functions" >&2
  exit 1
fi
others=$(nm -D --defined-only -C "$lib" | awk '$2 !~ /^[TtWwi]$/' | grep -v -E ' (typeinfo|typeinfo name) for QELi?_' || true)
if [ -n "$others" ]; then
  echo "unexpected exported symbols in $lib:" >&2
  echo "$others" >&2
  exit 1
fi
echo "exports ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
