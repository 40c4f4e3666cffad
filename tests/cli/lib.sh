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

# on_wine: true when QEL is qel.exe run under Wine (the Windows build's tests): the
# checks of POSIX-only behaviour (permission bits, terminals, signals, preloaded
# libraries) are left out there.
on_wine() { [ -n "${QEL_ON_WINE:-}" ]; }

same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
contains() { grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "$1 lacks '$2'"; }; }

# on_terminal OUT COMMAND [KEYS...]: runs the shell COMMAND on a terminal that script(1)
# gives it, what the terminal shows into OUT. The N-th KEYS (printf escapes) are typed
# only once the N-th password prompt has appeared, so no keystroke races a prompt
# however loaded the machine is, and the terminal stays open until COMMAND has ended.
on_terminal() {
  local out=$1 command=$2
  shift 2
  rm -f "$out" terminal.done
  # script(1) starts COMMAND with $SHELL -c, or sh -c where SHELL is unset; dash stays
  # as the parent there, and a Ctrl-C typed for COMMAND would end it too. So that shell
  # is replaced by one that ignores SIGINT and tells when COMMAND has ended.
  cat > terminal.sh << EOF
trap '' INT
$command
status=\$?
touch terminal.done
exit \$status
EOF
  {
    local n=0 keys waited
    for keys in "$@"; do
      n=$((n + 1))
      waited=0
      until [ "$(grep -o Password "$out" 2> /dev/null | wc -l)" -ge $n ]; do
        [ $waited -lt 1200 ] || fail "no password prompt $n from: $command"
        sleep 0.05
        waited=$((waited + 1))
      done
      printf '%b' "$keys"
    done
    waited=0
    until [ -e terminal.done ] || [ $waited -ge 1200 ]; do
      sleep 0.05
      waited=$((waited + 1))
    done
  } | script -qec "exec sh terminal.sh" /dev/null > "$out"
}
