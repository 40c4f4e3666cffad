#!/usr/bin/env bash
# Fails unless the DLL's export table lists exactly one name,
# QEL_create_interface_factory, undecorated (no leading underscore, no @N suffix of
# a stdcall name), and unless the DLL runs no static initialiser of ours on load.
#   check_exports_pe.sh OBJDUMP DLL
set -euo pipefail
objdump="$1"
dll="$2"
# The name table follows the "[Ordinal/Name Pointer] Table" heading, one
# "[   n] +base[ k] name" line per export.
names=$("$objdump" -p "$dll" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && /^[[:space:]]*\[/ { print $NF; next }
  table { table = 0 }')
if [ "$names" != "QEL_create_interface_factory" ]; then
  echo "unexpected export table of $dll:" >&2
  "$objdump" -p "$dll" | sed -n '/^The Export Tables/,/^$/p;/^\[Ordinal\/Name Pointer\] Table/,/^$/p' >&2
  exit 1
fi
nm="${objdump%objdump}nm"
initialisers=$("$nm" "$dll" | grep -E '_GLOBAL__sub_I_' || true)
if [ -n "$initialisers" ]; then
  echo "static initialisers in $dll (loading it would run library code):" >&2
  echo "$initialisers" >&2
  exit 1
fi
echo "exports ok: $names"
