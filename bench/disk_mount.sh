#!/usr/bin/env bash
# bench/disk_mount.sh QEL [ALG] [FOLDER]: fio through an ext4 file system on a loop
# device, once over a plain image and once over `qel disk mount`'s view of the same
# image encrypted with ALG (default AES-256-CBC). The images live in FOLDER (default
# /dev/shm, so that the figures show the view's cost rather than the disk's). Needs
# root, /dev/fuse, fio and mkfs.ext4. Sequential 1 MiB writes (direct, queue depth 8,
# fsync at the end), sequential 1 MiB reads and random 4 KiB reads (direct, 4 jobs at
# queue depth 16); the view is mounted afresh before each read so that no page cache
# of an earlier run answers.
set -euo pipefail
qel=$(realpath "$1")
alg=${2:-AES-256-CBC}
folder=${3:-/dev/shm}
work=$(mktemp -d "$folder/qel-bench-XXXXXX")
loop=
cleanup() {
  umount "$work/fs" 2>/dev/null || true
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  "$qel" disk unmount "$work/view" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir fs view
case $alg in RC5*) head -c 16 /dev/urandom > key ;; *) head -c 32 /dev/urandom > key ;; esac
truncate -s 2G plain.img
mkfs.ext4 -q -F plain.img
"$qel" disk encrypt --alg "$alg" --key-file key plain.img encrypted.img

fio_run() {  # NAME FIO-ARGS...: prints the bandwidth (MB/s) and IOPS
  local name=$1
  shift
  fio --name="$name" --filename=fs/data --size=1G --ioengine=libaio --direct=1 --output-format=terse \
    --terse-version=3 "$@" | awk -F';' -v name="$name" '
      { rbw = $7; riops = $8; wbw = $48; wiops = $49 }
      END { if (wbw > 0) printf "  %-12s %8.0f MB/s %8.0f IOPS\n", name, wbw * 1.024 / 1000, wiops;
            else printf "  %-12s %8.0f MB/s %8.0f IOPS\n", name, rbw * 1.024 / 1000, riops }'
}
attach() {  # plain | view | view-dio
  if [ "$1" != plain ]; then
    "$qel" disk mount --alg "$alg" --key-file key encrypted.img view
  fi
  if [ "$1" = view ]; then
    mount -o loop view/disk fs
  elif [ "$1" = view-dio ]; then
    loop=$(losetup --direct-io=on --find --show view/disk)
    mount "$loop" fs
  else
    mount -o loop plain.img fs
  fi
}
detach() {
  umount fs
  if [ "$1" = view-dio ]; then losetup -d "$loop"; fi
  # The loop device lets the view go a moment after it is detached.
  if [ "$1" != plain ]; then
    for _ in $(seq 100); do "$qel" disk unmount view 2>/dev/null && break; sleep 0.05; done
  fi
}

for kind in plain view view-dio; do
  case $kind in
    plain) echo "plain image, mount -o loop:" ;;
    view) echo "qel disk mount ($alg), mount -o loop on the view:" ;;
    view-dio) echo "qel disk mount ($alg), losetup --direct-io=on on the view:" ;;
  esac
  attach $kind
  fio_run seq-write --rw=write --bs=1M --iodepth=8 --end_fsync=1
  detach $kind
  attach $kind
  fio_run seq-read --rw=read --bs=1M --iodepth=8
  detach $kind
  attach $kind
  fio_run rand-read-4k --rw=randread --bs=4k --iodepth=16 --numjobs=4 --group_reporting --runtime=5 --time_based
  detach $kind
done
