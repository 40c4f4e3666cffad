#!/usr/bin/env bash
# qel disk --in-place killed with SIGKILL at random instants, then run again (and
# sometimes killed again while it recovers): the image must end byte for byte as
# an uninterrupted run leaves it. Both directions, 512- and 520-byte sectors, one
# and several threads; small chunks so that a kill lands in the middle of a run.
. "$(dirname "$0")/lib.sh"

# Under a sanitizer every run takes seconds, under Wine every start of qel.exe half
# of one: half the kills still land at random instants of both the run and its
# recovery (every other one), where the instrumentation or the Windows file layer
# is at work.
kills=${KILLS_PER_CASE:-$({ [ -n "${QEL_SANITIZE:-}" ] || on_wine; } && echo 4 || echo 8)}
head -c 32 /dev/urandom > aes.key
head -c 16 /dev/urandom > rc5.key
RANDOM=$$

# killable ARGS...: qel run so that a kill of its process ID ends it; under Wine
# qel.exe started by wine itself (wine-run would start a killed program again).
killable() {
  if on_wine; then
    LC_ALL=C.UTF-8 WINEDEBUG=-all exec wine "$QEL_EXE" "$@"
  fi
  exec "$QEL" "$@"
}

interrupted=0
total=0
# run_case NAME ARGS...: the qel disk arguments without IMAGE.
run_case() {
  local name=$1
  shift
  local start=$(date +%s%N)
  "$QEL" disk "$@" --in-place whole 2>/dev/null || fail "$name: the uninterrupted run failed"
  local took=$((($(date +%s%N) - start) / 1000)) # microseconds
  [ -e whole.qel-journal ] && fail "$name: a finished run left its journal"
  for ((k = 0; k < kills; ++k)); do
    cp base victim
    (killable disk "$@" --in-place victim 2>/dev/null) &
    local pid=$!
    sleep "$(printf '0.%06d' $((RANDOM * 32768 % (took + 1) + RANDOM % 1000)))"
    kill -KILL $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    total=$((total + 1))
    if [ -e victim.qel-journal ]; then
      interrupted=$((interrupted + 1))
      # Every other time the recovery itself is killed too.
      if ((k % 2 == 1)); then
        (killable disk "$@" --in-place victim 2>/dev/null) &
        pid=$!
        sleep "0.00$((RANDOM % 10))"
        kill -KILL $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
      fi
      if [ -e victim.qel-journal ]; then
        expect 0 "$QEL" disk "$@" --in-place victim
        contains last.err "continuing the interrupted in-place"
      fi
    else
      # Killed before it began or after it ended: the image is as it was or done.
      cmp -s victim base || cmp -s victim whole || fail "$name: no journal, yet the image is neither state"
      cmp -s victim base && expect 0 "$QEL" disk "$@" --in-place victim
    fi
    [ ! -e victim.qel-journal ] || fail "$name: the journal stayed"
    cmp -s victim whole || fail "$name: kill $k: the image differs from an uninterrupted run's"
  done
}

for sector in 512 520; do
  head -c $((3000 * sector)) /dev/urandom > plain
  for threads in 1 4; do
    cp plain base
    cp plain whole
    run_case "encrypt $sector/$threads" encrypt --alg AES-256-CBC --key-file aes.key --sector-size $sector \
      --threads $threads --chunk-sectors 37
    # Decryption of what the encryption made.
    cp whole base
    run_case "decrypt $sector/$threads" decrypt --alg AES-256-CBC --key-file aes.key --sector-size $sector \
      --threads $threads --chunk-sectors 37
    cmp -s whole plain || fail "decryption did not restore the plain image"
  done
done
# Multi-pass RC5 on one thread: slower per sector, so kills land mid-chunk.
cp plain base
cp plain whole
run_case "RC5-18 multipass" encrypt --alg RC5-18 --key-file rc5.key --multipass --sector-size 520 \
  --threads 1 --chunk-sectors 200

echo "killed $total runs, $interrupted of them in the middle"
[ $((interrupted * 3)) -ge $total ] || fail "too few kills landed mid-run ($interrupted of $total)"
echo "disk_kill passed"
