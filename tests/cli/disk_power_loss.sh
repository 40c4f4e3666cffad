#!/usr/bin/env bash
# qel disk --in-place cut off by a power loss after its N-th write, for every N of
# a small image: writes not yet flushed are lost, kept or torn (power_loss.c), then
# the same command runs again (for one seed in three cut off again while it
# recovers) and the image must be byte for byte what an uninterrupted run gives.
# Both directions, 512- and 520-byte sectors.
. "$(dirname "$0")/lib.sh"

[ -f "$POWER_LOSS" ] || fail "no power loss library at '$POWER_LOSS'"
head -c 32 /dev/urandom > aes.key
# Each seed loses, keeps or tears the unflushed writes in another way; the last one
# also cuts off the recovery. Under a sanitizer two seeds per write keep both a
# plain cut and a cut recovery at every write, in half the time.
seeds=${SEEDS_PER_WRITE:-$([ -n "${QEL_SANITIZE:-}" ] && echo 2 || echo 3)}
# The preloaded shim is not instrumented; AddressSanitizer's run-time need not come first.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

cuts=0
recuts=0
# run_case NAME ARGS...: the qel disk arguments without IMAGE.
run_case() {
  local name=$1
  shift
  cp base whole
  "$QEL" disk "$@" --in-place whole 2>/dev/null || fail "$name: the uninterrupted run failed"
  local n=1 finished=0
  while [ $finished -eq 0 ]; do
    for ((seed = 1; seed <= seeds; ++seed)); do
      cp base victim
      local status=0
      LD_PRELOAD=$POWER_LOSS POWER_LOSS_DIR="$scratch/" POWER_LOSS_AFTER=$n POWER_LOSS_SEED=$seed \
        "$QEL" disk "$@" --in-place victim 2>/dev/null || status=$?
      case $status in
        77)
          cuts=$((cuts + 1))
          # Nothing of the image was touched before the journal existed.
          if [ -e victim.qel-journal ]; then
            # With the last seed the power fails again during the recovery.
            if [ $seed -eq $seeds ]; then
              local again=0
              LD_PRELOAD=$POWER_LOSS POWER_LOSS_DIR="$scratch/" POWER_LOSS_AFTER=$((1 + n % 5)) \
                POWER_LOSS_SEED=$((seed + n)) "$QEL" disk "$@" --in-place victim 2>/dev/null || again=$?
              [ $again -eq 77 ] || [ $again -eq 0 ] || fail "$name: write $n: the recovery ended with $again"
              [ $again -eq 77 ] && recuts=$((recuts + 1))
            fi
            [ ! -e victim.qel-journal ] || expect 0 "$QEL" disk "$@" --in-place victim
          else
            cmp -s victim base || fail "$name: write $n, seed $seed: no journal, yet the image changed"
            expect 0 "$QEL" disk "$@" --in-place victim
          fi
          ;;
        0) finished=1 ;;
        *) fail "$name: write $n: exit $status" ;;
      esac
      [ ! -e victim.qel-journal ] || fail "$name: write $n, seed $seed: the journal stayed"
      cmp -s victim whole || fail "$name: power lost at write $n (seed $seed): the image differs"
      [ $finished -eq 0 ] || break
    done
    n=$((n + 1))
  done
  [ $n -gt 3 ] || fail "$name: the power never failed (is $POWER_LOSS preloaded?)"
  echo "$name: power cut at each of the $((n - 2)) writes"
}

for sector in 512 520; do
  head -c $((16 * sector)) /dev/urandom > base
  run_case "encrypt $sector" encrypt --alg AES-256-CBC --key-file aes.key --sector-size $sector --chunk-sectors 3
  cp whole base
  run_case "decrypt $sector" decrypt --alg AES-256-CBC --key-file aes.key --sector-size $sector --threads 2 \
    --chunk-sectors 3
done
echo "$cuts power losses, each followed by a rerun; $recuts of the reruns lost power too"
[ $recuts -gt 0 ] || fail "no recovery was cut off"

# A journal left by a cut-off run binds the image to that run: another run is
# refused, nothing changes, and the run's own command then finishes.
head -c $((16 * 520)) /dev/urandom > base
head -c 32 /dev/urandom > other.key
args=(--alg AES-256-CBC --key-file aes.key --sector-size 520 --chunk-sectors 3)
cp base whole
"$QEL" disk encrypt "${args[@]}" --in-place whole 2>/dev/null
cp base victim
status=0
LD_PRELOAD=$POWER_LOSS POWER_LOSS_DIR="$scratch/" POWER_LOSS_AFTER=9 POWER_LOSS_SEED=2 \
  "$QEL" disk encrypt "${args[@]}" --in-place victim 2>/dev/null || status=$?
[ $status -eq 77 ] && [ -e victim.qel-journal ] || fail "no journal after a cut-off run ($status)"
cp victim victim.before
# status | arguments after "disk" | text the message holds
cases=(
  "3|decrypt ${args[*]}|direction: the journal's is encryption"
  "3|encrypt --alg AES-256-CBC --key-file other.key --sector-size 520|another key"
  "3|encrypt --alg AES-256-CBC --key-file aes.key --sector-size 260|sector size"
  "3|encrypt ${args[*]} --first-sector 7|first sector"
  "3|encrypt --alg ZVAES-256-CBC --key-file aes.key --sector-size 520|algorithm"
  "2|encrypt ${args[*]} --resume 3|without --resume"
)
for c in "${cases[@]}"; do
  IFS='|' read -r want arguments text <<<"$c"
  # shellcheck disable=SC2086
  expect "$want" "$QEL" disk $arguments --in-place victim
  contains last.err "$text"
  cmp -s victim victim.before || fail "refused run changed the image: $arguments"
done
# A copy of the image is another file.
cp victim copy
expect 3 "$QEL" disk encrypt "${args[@]}" --journal victim.qel-journal --in-place copy
contains last.err "another image file"
# The chunk in flight holding neither state: refused, nothing written.
cp victim.qel-journal journal.before
printf 'garbage!' | dd of=victim bs=1 seek=$((3 * 520 + 100)) conv=notrunc 2>/dev/null
cp victim changed
expect 3 "$QEL" disk encrypt "${args[@]}" --in-place victim
contains last.err "does not match its journal"
same victim changed
cp victim.before victim
# A file under the journal's name that is no journal.
echo "not a journal" > victim.qel-journal
expect 3 "$QEL" disk encrypt "${args[@]}" --in-place victim
contains last.err "is no qel disk journal"
cp journal.before victim.qel-journal
expect 0 "$QEL" disk encrypt "${args[@]}" --in-place victim
same victim whole
# A journal placed elsewhere with --journal; a journal that is the image is refused.
mkdir elsewhere
cp base victim
expect 0 "$QEL" disk encrypt "${args[@]}" --journal elsewhere/j --in-place victim
contains last.err "elsewhere/j"
same victim whole
[ -z "$(ls -A elsewhere)" ] || fail "the named journal stayed"
expect 2 "$QEL" disk encrypt "${args[@]}" --journal victim --in-place victim
contains last.err "cannot be IMAGE"
echo "disk_power_loss passed"
