#!/usr/bin/env bash
# Fails unless the DLL imports from nothing but KERNEL32, ADVAPI32 and msvcrt (no C++
# run-time DLLs, no USER32, WS2_32 or CRYPT32) and uses no fiber function.
#   check_imports_pe.sh OBJDUMP DLL
set -euo pipefail
objdump="$1"
dll="$2"
listing=$("$objdump" -p "$dll")
dlls=$(echo "$listing" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
status=0
for name in $dlls; do
  case "$name" in
    kernel32.dll | advapi32.dll | msvcrt.dll) ;;
    *)
      echo "$dll imports from $name" >&2
      status=1
      ;;
  esac
done
# The import tables list one "<hint> <name>" line per function.
fibers=$(echo "$listing" | grep -E '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z]*Fiber[A-Za-z]*$' || true)
if [ -n "$fibers" ]; then
  echo "$dll imports fiber functions:" >&2
  echo "$fibers" >&2
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "imports ok:" $dlls
fi
exit "$status"
