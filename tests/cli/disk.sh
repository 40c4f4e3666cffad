#!/usr/bin/env bash
# qel disk on 16 MiB images: each algorithm's round trip, the first sectors against
# the table called directly, in-place runs with resume, the progress bar only on
# request off a terminal, and interrupted runs that leave no OUT.
. "$(dirname "$0")/lib.sh"

head -c $((16 << 20)) /dev/urandom > image
head -c 32 /dev/urandom > aes.key
head -c 16 /dev/urandom > rc5.key
key_of() { case $1 in RC5*) echo rc5.key ;; *) echo aes.key ;; esac; }

for alg in AES-256-CBC RC5-12 RC5-18 ZVAES-256-CBC; do
  k=$(key_of $alg)
  expect 0 "$QEL" disk encrypt --alg $alg --key-file $k --first-sector 1000 image image.enc
  cmp -s image image.enc && fail "$alg left the image as it was"
  # Sectors 0 to 7 (numbers 1000 to 1007) as the table encrypts them in one call.
  head -c 4096 image | "$DISK_REFERENCE" "$QEL_LIBRARY_FILE" $alg $k 512 1000 8 > reference
  head -c 4096 image.enc | cmp -s - reference || fail "$alg: the first sectors differ from the table's"
  # The last sector too: the chunks and threads keep the numbering.
  tail -c 512 image | "$DISK_REFERENCE" "$QEL_LIBRARY_FILE" $alg $k 512 $((1000 + 32767)) 1 > reference
  tail -c 512 image.enc | cmp -s - reference || fail "$alg: the last sector differs from the table's"
  expect 0 "$QEL" disk decrypt --alg $alg --key-file $k --first-sector 1000 image.enc image.dec
  same image image.dec
done
[ -z "$(ls -A | grep qel-)" ] || fail "temporary files left: $(ls -A)"

# Multi-pass with a sector size that is no multiple of the block, one thread.
head -c $((4 << 20)) image > small
truncate -s $((8191 * 500)) small
expect 0 "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass --sector-size 500 --threads 1 small small.enc
expect 0 "$QEL" disk decrypt --alg RC5-18 --key-file rc5.key --multipass --sector-size 500 small.enc small.dec
same small small.dec

# Standard error is no terminal here: no progress output unless --progress.
expect 0 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key image out
[ ! -s last.err ] || fail "progress output off a terminal: $(cat last.err)"
expect 0 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key --progress image out
contains last.err "100%"

# In place: the same bytes as into OUT, and a resumed run ends where a whole one does.
cp image inplace
expect 0 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key --in-place inplace
contains last.err "the journal inplace.qel-journal records the progress"
[ ! -e inplace.qel-journal ] || fail "a finished in-place run left its journal"
same inplace out
# --resume still starts a run (of an image an older qel left half done) at a sector.
cp image resumed
"$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key --in-place --resume 20000 resumed 2>/dev/null
# Sectors before the resume point stay as they were.
{ head -c $((20000 * 512)) image; tail -c +$((20000 * 512 + 1)) out; } > expected
same resumed expected

# Interrupted half-way (a slow multi-pass run on one thread over 32 MiB): no OUT,
# nothing left under any name, and an OUT that existed before is as it was. The
# output being written is an unnamed file where the file system has them: seen
# through the process's descriptors; waited for up to a minute (instrumented builds
# take seconds over the first chunk). A sanitizer makes the portable multi-pass
# code 8 to 70 times slower: half the image still keeps the run going well past
# the kill, and saves a minute of encryption under ThreadSanitizer.
if [ -n "${QEL_SANITIZE:-}" ]; then
  cp image big
else
  cat image image > big
fi
interrupt() {
  local signal=$1 out=$2
  "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass --threads 1 big "$out" 2>/dev/null &
  local pid=$!
  temporary=""
  for _ in $(seq 6000); do
    for fd in /proc/$pid/fd/*; do
      local target
      target=$(readlink "$fd" 2>/dev/null || true)
      case $target in
        *" (deleted)" | */."$out".qel-*)
          if [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt 0 ]; then
            temporary=$target
          fi
          ;;
      esac
    done
    [ -n "$temporary" ] && break
    sleep 0.01
  done
  [ -n "$temporary" ] || fail "no temporary output appeared"
  kill -s "$signal" $pid
  local status=0
  wait $pid || status=$?
  [ $status -ne 0 ] || fail "the run finished before it was interrupted (make it slower)"
}
# (Not under Wine: the temporary file is found through /proc and the run ends by a
# POSIX signal.)
if ! on_wine; then
  interrupt INT fresh
  [ ! -e fresh ] || fail "an interrupted run left OUT"
  [ -z "$(ls -A | grep '^\.fresh\.qel-')" ] || fail "SIGINT left the temporary file"
  echo "the old content" > existing
  cp existing existing.before
  interrupt KILL existing
  same existing existing.before
  case $temporary in
    *" (deleted)") [ -z "$(ls -A | grep qel-)" ] || fail "SIGKILL left a file: $(ls -A)" ;;
    *) rm -f .existing.qel-* ;; # a hidden name: only catchable signals remove it
  esac
else
  # Under Wine: the Windows process killed (SIGKILL, as TerminateProcess or a crash
  # ends it) while it writes OUT. Its hidden temporary file, marked for deletion since
  # it was made, goes with it, and an OUT that existed before is as it was.
  cat big big big big > huge
  echo "the old content" > existing
  cp existing existing.before
  # (wine itself: wine-run would start a killed program again; a UTF-8 locale as there.)
  LC_ALL=C.UTF-8 WINEDEBUG=-all wine "$QEL_EXE" disk decrypt --alg RC5-18 --key-file rc5.key --multipass --threads 1 \
    huge existing 2>/dev/null &
  temporary=""
  for _ in $(seq 6000); do
    temporary=$(find . -maxdepth 1 -name '.existing.qel-*' -size +0 | head -1)
    [ -n "$temporary" ] && break
    sleep 0.01
  done
  [ -n "$temporary" ] || fail "no temporary output appeared"
  pkill -KILL -f "^$QEL_EXE disk decrypt .* huge existing" || fail "the run finished before it was killed"
  wait || true
  for _ in $(seq 500); do
    [ -e "$temporary" ] || break
    sleep 0.01
  done
  [ ! -e "$temporary" ] || fail "the killed run left $temporary"
  same existing existing.before
  rm -f huge
fi
# Committed over an existing OUT and into a new one: the content lands, mode 0600
# for decrypted images, and no other name stays.
expect 0 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key image existing
same existing out
expect 0 "$QEL" disk decrypt --alg AES-256-CBC --key-file aes.key out new.dec
same new.dec image
on_wine || [ "$(stat -c %a new.dec)" = 600 ] || fail "a decrypted image is mode $(stat -c %a new.dec)"
[ -z "$(ls -A | grep qel-)" ] || fail "temporary files left: $(ls -A)"

# In place, interrupted by SIGINT: the message says to run the same command again,
# which finishes the job; --resume is refused while the journal holds the progress.
# (Not under Wine, where no SIGINT reaches the Windows program.)
if ! on_wine; then
  cp big stopped
  "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass --threads 1 --in-place stopped 2>stopped.err &
  pid=$!
  for _ in $(seq 200); do
    [ -s stopped.err ] && break
    sleep 0.01
  done
  sleep 0.3
  # A second run on the same image meanwhile is refused.
  expect 3 "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass --threads 1 --in-place stopped
  contains last.err "is in use by another qel"
  kill -INT $pid
  wait $pid || true
  contains stopped.err "run the same command again to finish"
  [ -e stopped.qel-journal ] || fail "the interrupted run left no journal"
  expect 2 "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass --in-place --resume 5 stopped
  contains last.err "without --resume"
  expect 0 "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass --in-place stopped
  contains last.err "continuing the interrupted in-place encryption of stopped at sector"
  expect 0 "$QEL" disk encrypt --alg RC5-18 --key-file rc5.key --multipass big whole
  same stopped whole
fi
echo "disk passed"
