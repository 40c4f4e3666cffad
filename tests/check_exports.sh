#!/usr/bin/env bash
# Fails unless QEL_create_interface_factory is the only function the shared library
# exports (type information of the public classes, objects and not functions, may be
# exported as well), and unless loading the library runs no static initialiser of ours.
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
# Loading the library runs no initialiser of its own (only the run-time's).
initialisers=$(nm "$lib" | grep -E '_GLOBAL__sub_I_' || true)
if [ -n "$initialisers" ]; then
  echo "static initialisers in $lib (loading it would run library code):" >&2
  echo "$initialisers" >&2
  exit 1
fi
echo "exports ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
