#!/usr/bin/env bash
# Files qel must not trust and leave nothing behind in: a FIFO where a regular file
# is needed is refused at once (open() would block); a disk run ended by a signal,
# SIGKILL included, leaves no output under any name; the disk commands leave no
# copy of the key in the process's memory at exit.
. "$(dirname "$0")/lib.sh"

head -c 32 /dev/urandom > aes.key
head -c 16 /dev/urandom > rc5.key
head -c $((1 << 20)) /dev/urandom > image
mkfifo fifo

# status | arguments (split on spaces) | text the message holds
cases=(
  "3|integrity verify fifo|fifo is not a regular file"
  "3|integrity sign fifo|is not a regular file"
  "3|disk encrypt --alg AES-256-CBC --key-file aes.key fifo out|neither a regular file nor a block device"
  "3|disk decrypt --alg AES-256-CBC --key-file aes.key --in-place fifo|neither a regular file nor a block device"
)
for c in "${cases[@]}"; do
  IFS='|' read -r want arguments text <<<"$c"
  # shellcheck disable=SC2086
  expect "$want" timeout 20 "$QEL" $arguments
  contains last.err "$text"
done
[ ! -e out ] && [ ! -e fifo.qel-journal ] || fail "a refused run left a file"

# Ended by SIGKILL, SIGQUIT or SIGXFSZ (a file size limit) while writing the
# plaintext of a disk decryption: nothing stays, under any name.
"$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass image image.enc
for _ in $(seq 32); do cat image.enc; done > big.enc
for signal in KILL QUIT; do
  "$QEL" disk decrypt --alg RC5-18 --key-file rc5.key --multipass --threads 1 big.enc plain 2>/dev/null &
  pid=$!
  # Wait until plaintext is being written (to a file with no name, or a hidden one).
  writing=""
  for _ in $(seq 6000); do
    for fd in /proc/$pid/fd/*; do
      case $(readlink "$fd" 2>/dev/null || true) in
        *" (deleted)" | */.plain.qel-*)
          [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt 0 ] && writing=yes
          ;;
      esac
    done
    [ -n "$writing" ] && break
    sleep 0.01
  done
  [ -n "$writing" ] || fail "SIG$signal: no output was being written"
  kill -s $signal $pid
  status=0
  wait $pid || status=$?
  [ $status -gt 128 ] || fail "SIG$signal: the run ended with $status before the signal"
  [ -z "$(ls -A | grep -v -x -e aes.key -e rc5.key -e image -e image.enc -e big.enc -e fifo -e last.err -e core)" ] ||
    fail "SIG$signal left: $(ls -A)"
  rm -f core
done
status=0
(
  ulimit -f 1024
  exec "$QEL" disk decrypt --alg RC5-18 --key-file rc5.key --multipass big.enc plain 2>/dev/null
) || status=$?
[ $status -eq $((128 + $(kill -l XFSZ))) ] || fail "the size limit did not end the run ($status)"
[ ! -e plain ] && [ -z "$(ls -A | grep qel-)" ] || fail "SIGXFSZ left: $(ls -A)"

# Key copies at exit, counted by a preloaded scanner (the key being random, any
# match is a copy). Instrumented builds lay out their stacks differently.
if [ -n "${QEL_SANITIZE:-}" ]; then
  echo "key copies not counted in a $QEL_SANITIZE build"
else
  [ -f "$KEY_SCAN" ] || fail "no key scanner at '$KEY_SCAN'"
  for alg in AES-256-CBC RC5-12; do
    k=aes.key
    [ $alg = RC5-12 ] && k=rc5.key
    for run in "encrypt image out" "decrypt out back" "encrypt --threads 1 --in-place image" \
      "decrypt --threads 4 --in-place image"; do
      set -- $run
      action=$1
      shift
      rm -f copies
      LD_PRELOAD=$KEY_SCAN KEY_SCAN_FILE=$k KEY_SCAN_REPORT=copies \
        "$QEL" disk $action --alg $alg --key-file $k "$@" 2>/dev/null || fail "$alg $run failed"
      [ -s copies ] || fail "the key scanner did not report"
      [ "$(cat copies)" = 0 ] || fail "$alg $run: $(cat copies) copies of the key at exit"
    done
  done
  # The scanner finds what is there: dd leaves the bytes it copied in its buffer.
  # (A scanner built for another word size than the system's dd does not load.)
  rm -f copies
  LD_PRELOAD=$KEY_SCAN KEY_SCAN_FILE=aes.key KEY_SCAN_REPORT=copies dd if=aes.key of=/dev/null status=none 2>/dev/null
  if [ -s copies ]; then
    [ "$(cat copies)" -ge 1 ] || fail "the scanner found no copy in dd, which keeps one"
  else
    echo "the scanner does not load into this system's dd: its check skipped"
  fi
fi
echo "files_and_keys passed"
