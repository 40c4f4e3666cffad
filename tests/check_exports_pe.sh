#!/usr/bin/env bash
# Fails unless the DLL's export table lists exactly one name,
# QEL_create_interface_factory, undecorated (no leading underscore, no @N suffix of
# a stdcall name), and unless the DLL runs no static initialiser of ours on load.
#   check_exports_pe.sh OBJDUMP DLL [SYMBOLS]
# SYMBOLS is the DLL as linked, with its symbol table (the shipped one is stripped).
set -euo pipefail
objdump="$1"
dll="$2"
symbols="${3:-$2}"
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
if [ "$("$nm" "$symbols" 2>/dev/null | wc -l)" -lt 100 ]; then
  echo "no symbol table in $symbols to look for static initialisers in" >&2
  exit 1
fi
# The C++ run-time linked into the DLL has initialisers of its own (libstdc++'s are
# named after a function of namespace std or __gnu_cxx, which no code of ours
# defines); those are the run-time's initialisation, not the library's.
initialisers=$("$nm" "$symbols" | grep -E '_GLOBAL__sub_I_' | grep -vE '_GLOBAL__sub_I__Z(St|N9__gnu_cxx)' || true)
if [ -n "$initialisers" ]; then
  echo "static initialisers in $dll (loading it would run library code):" >&2
  echo "$initialisers" >&2
  exit 1
fi
echo "exports ok: $names"
