#!/usr/bin/env bash
# qel disk mount end to end: an ext4 file system made in a plain image, encrypted with
# qel disk encrypt for each algorithm (and multi-pass), mounted with qel disk mount and
# a loop device, files written and read back, e2fsck clean on the view and, after qel
# disk decrypt, on the plain image whose files equal what was written; random reads
# and writes of odd lengths at odd offsets against a model; the serving process
# killed during writes, then every sector as before or after the last write. Needs
# root and /dev/fuse; exits 77 (skipped) with the reason where they are missing.
. "$(dirname "$0")/lib.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices, mount)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
PATH=$PATH:/usr/sbin:/sbin  # mkfs.ext4 and losetup live there; a root PATH may lack it
for tool in mkfs.ext4 e2fsck losetup mount umount; do
  command -v $tool >/dev/null || skip "no $tool"
done

mkdir view fs
cleanup_mounts() {
  umount fs 2>/dev/null || true
  "$QEL" disk unmount view 2>/dev/null || umount view 2>/dev/null || true
}
trap 'cleanup_mounts; rm -rf "$scratch"' EXIT

head -c 32 /dev/urandom > aes.key
head -c 16 /dev/urandom > rc5.key
key_of() { case $1 in RC5*) echo rc5.key ;; *) echo aes.key ;; esac; }

# A probe: FUSE may exist and still be refused (a container without the right).
truncate -s 1M probe.img
expect 0 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key probe.img probe.enc
if ! "$QEL" disk mount --alg AES-256-CBC --key-file aes.key probe.enc view 2>probe.err; then
  skip "FUSE mounts are refused here: $(cat probe.err)"
fi
expect 0 "$QEL" disk unmount view

# What the file system receives: small and large files and a tree.
head -c $((3 << 20)) /dev/urandom > big.bin
head -c 100001 /dev/urandom > odd.bin
write_files() {
  cp big.bin odd.bin fs/
  mkdir -p fs/tree/a/b
  for i in $(seq 20); do echo "file $i" > fs/tree/a/b/f$i; done
  sync
}
check_files() {
  same fs/big.bin big.bin
  same fs/odd.bin odd.bin
  [ "$(cat fs/tree/a/b/f17)" = "file 17" ] || fail "tree/a/b/f17 is wrong in $1"
}

# Under a sanitizer the portable multi-pass code serves the view 20 to 70 times
# slower: a smaller file system, with the same files on it, goes through the same
# paths of the server.
truncate -s "$([ -n "${QEL_SANITIZE:-}" ] && echo 16M || echo 48M)" base.img
mkfs.ext4 -q -F -E nodiscard base.img
# ALG, extra options, loop kind (loop: mount -o loop; dio: losetup --direct-io=on).
cases=("AES-256-CBC||loop" "ZVAES-256-CBC||loop" "RC5-12||loop" "RC5-18||loop"
  "AES-256-CBC|--multipass --sector-size 4096 --first-sector 7|dio" "RC5-18|--multipass --sector-size 520|loop")
for entry in "${cases[@]}"; do
  IFS='|' read -r alg options kind <<< "$entry"
  k=$(key_of $alg)
  # shellcheck disable=SC2086
  sector_options=($options)
  cp base.img plain.img
  if [[ "$options" == *520* ]]; then
    # Whole 520-byte sectors: the image grows to the next multiple of 520 bytes.
    truncate -s $(( ($(stat -c %s plain.img) + 519) / 520 * 520 )) plain.img
  fi
  expect 0 "$QEL" disk encrypt --alg $alg --key-file $k "${sector_options[@]}" plain.img enc.img
  expect 0 "$QEL" disk mount --alg $alg --key-file $k "${sector_options[@]}" enc.img view
  [ "$(ls view)" = disk ] || fail "$alg: the mount shows $(ls view)"
  [ "$(stat -c %s view/disk)" = "$(stat -c %s enc.img)" ] || fail "$alg: the view's size is not the image's"
  same view/disk plain.img
  if [ "$kind" = dio ]; then
    loop=$(losetup --direct-io=on --find --show view/disk)
    mount "$loop" fs
  else
    mount -o loop view/disk fs
  fi
  write_files
  check_files "$alg"
  umount fs
  if [ "$kind" = dio ]; then losetup -d "$loop"; fi
  # Remounted: the files come from the image, not from a cache of the loop device.
  mount -o loop,ro view/disk fs
  check_files "$alg (remounted)"
  umount fs
  for _ in $(seq 100); do e2fsck -n -f view/disk >fsck.out 2>&1 && break; sleep 0.05; done
  e2fsck -n -f view/disk >fsck.out 2>&1 || { cat fsck.out >&2; fail "$alg: e2fsck finds faults on the view"; }
  for _ in $(seq 100); do "$QEL" disk unmount view 2>/dev/null && break; sleep 0.05; done
  [ ! -e view/disk ] || fail "$alg: still mounted"
  cmp -s enc.img plain.img && fail "$alg: the image holds plaintext"
  expect 0 "$QEL" disk decrypt --alg $alg --key-file $k "${sector_options[@]}" enc.img dec.img
  e2fsck -n -f dec.img >fsck.out 2>&1 || { cat fsck.out >&2; fail "$alg: e2fsck finds faults on the decrypted image"; }
  mount -o loop,ro dec.img fs
  check_files "$alg (decrypted)"
  umount fs
done

# Refusals: a mount point that is no empty directory, an image of no whole sectors,
# a sector size that would leave bytes in the clear, a second qel on a mounted image.
cp base.img plain.img
expect 0 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key plain.img enc.img
mkdir full && touch full/x
expect 2 "$QEL" disk mount --alg AES-256-CBC --key-file aes.key enc.img full
contains last.err "is not empty"
expect 2 "$QEL" disk mount --alg AES-256-CBC --key-file aes.key enc.img full/x
contains last.err "is not a directory"
head -c 1000 enc.img > short.img
expect 3 "$QEL" disk mount --alg AES-256-CBC --key-file aes.key short.img view
contains last.err "not a whole number of 512-byte sectors"
expect 2 "$QEL" disk mount --alg RC5-12 --key-file rc5.key --sector-size 500 enc.img view
contains last.err "in the clear"
expect 3 "$QEL" disk mount --alg AES-256-CBC --key-file aes.key --first-sector 4294967000 enc.img view
contains last.err "the last 32-bit sector number"
expect 0 "$QEL" disk mount --alg AES-256-CBC --key-file aes.key enc.img view
mkdir second
expect 3 "$QEL" disk mount --alg AES-256-CBC --key-file aes.key enc.img second
contains last.err "in use by another qel"
expect 3 "$QEL" disk encrypt --alg AES-256-CBC --key-file aes.key --in-place enc.img
contains last.err "in use by another qel"
expect 2 "$QEL" disk unmount second
contains last.err "is no qel disk mount"

# Random reads and writes at odd offsets and of odd lengths, four threads whose
# stretches share sectors, against a plain model; then the image decrypted whole.
cp plain.img model.img
expect 0 "$DISK_VIEW_CHECK" model view/disk model.img 1 400 4
expect 0 "$QEL" disk unmount view
expect 0 "$QEL" disk decrypt --alg AES-256-CBC --key-file aes.key enc.img dec.img
same dec.img model.img

# Read-only: writes refused, the image unchanged.
cp enc.img enc.before
expect 0 "$QEL" disk mount --read-only --alg AES-256-CBC --key-file aes.key enc.img view
same view/disk model.img
if echo x | dd of=view/disk conv=notrunc status=none 2>/dev/null; then fail "a read-only view took a write"; fi
# fusermount3 unmounts as well (it does not wait for the serving process).
if command -v fusermount3 >/dev/null; then
  expect 0 fusermount3 -u view
else
  expect 0 "$QEL" disk unmount view
fi
[ ! -e view/disk ] || fail "still mounted after fusermount3 -u"
same enc.img enc.before

# Killed during writes: the serving process gets SIGKILL while a writer rewrites
# stretches of up to 3 MiB at odd offsets; every sector is then as before the last
# write or as after it.
truncate -s 16M kill.img
head -c $((16 << 20)) /dev/urandom > kill.plain
expect 0 "$QEL" disk encrypt --alg RC5-12 --key-file rc5.key kill.plain kill.img
for round in 1 2 3; do
  cp kill.img kill.before.enc
  expect 0 "$QEL" disk decrypt --alg RC5-12 --key-file rc5.key kill.before.enc kill.before
  "$QEL" disk mount -f --alg RC5-12 --key-file rc5.key kill.img view 2>/dev/null &
  server=$!
  for _ in $(seq 200); do [ -e view/disk ] && break; sleep 0.01; done
  rm -f writes.log
  "$DISK_VIEW_CHECK" writer view/disk writes.log $round 2>/dev/null &
  writer=$!
  # Kill once the writer has finished at least one write and is in the next (slow
  # instrumented builds on two cores need seconds for the first), then a little later
  # each round.
  for _ in $(seq 3000); do [ "$(wc -l <writes.log 2>/dev/null || echo 0)" -ge 2 ] && break; sleep 0.01; done
  sleep 0.$((1 + round))
  { kill -KILL $server && wait $writer; wait $server; } 2>/dev/null || true
  umount view 2>/dev/null || true
  expect 0 "$QEL" disk decrypt --alg RC5-12 --key-file rc5.key kill.img kill.after
  expect 0 "$DISK_VIEW_CHECK" torn kill.before kill.after writes.log 512
done
echo "disk mount: all cases passed"
