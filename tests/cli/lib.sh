# Helpers of the qel end-to-end tests. The test sets QEL (the program) and runs in a
# scratch folder of its own.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qel-cli-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# expect STATUS COMMAND...: runs COMMAND, standard error into last.err, and checks
# its exit status.
expect() {
  local want=$1
  shift
  local got=0
  "$@" 2>last.err || got=$?
  if [ "$got" -ne "$want" ]; then
    cat last.err >&2
    fail "exit $got, not $want: $*"
  fi
}

same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
contains() { grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "$1 lacks '$2'"; }; }
