#!/usr/bin/env bash
# No copy of a key, a derived key, a password or decrypted data stays in the memory
# of qel when it ends: each run stops at its exit system call under gdb, and every
# readable mapping of the process is searched for those bytes.
. "$(dirname "$0")/lib.sh"

if ! command -v gdb > /dev/null || ! gdb -q -batch -ex 'python print("ok")' 2>/dev/null | grep -qx ok; then
  echo "skipped: gdb with Python is not installed"
  exit 0
fi
cat > scan.gdb <<'GDB'
catch syscall exit_group
run
python
import gdb
inferior = gdb.selected_inferior()
needles = [line.split() for line in open("needles").read().splitlines() if line.strip()]
for line in gdb.execute("info proc mappings", to_string=True).splitlines():
    fields = line.split()
    if len(fields) < 4 or not fields[0].startswith("0x"):
        continue
    start, end = int(fields[0], 16), int(fields[1], 16)
    try:
        memory = bytes(inferior.read_memory(start, end - start))
    except gdb.MemoryError:
        continue
    for name, value in needles:
        if memory.find(bytes.fromhex(value)) >= 0:
            print("LEFT", name, line.strip())
print("SCANNED")
end
GDB
hex() { od -An -tx1 -v | tr -d ' \n'; }
# scan IN ARGS...: runs qel ARGS with standard input IN and fails on any needle found.
scan() {
  local in=$1
  shift
  gdb -q -batch -x scan.gdb --args "$QEL" "$@" < "$in" > scan.out 2>&1 || true
  grep -q '^SCANNED' scan.out || { cat scan.out >&2; echo "skipped: gdb could not follow qel here"; exit 0; }
  ! grep '^LEFT' scan.out >&2 || fail "left in memory after: qel $*"
}
hkdf_keys() { # hkdf_keys IKM-HEX FILE: the data and MAC keys of a version 2 file
  openssl kdf -keylen 64 -kdfopt digest:SHA2-256 -kdfopt hexkey:"$1" \
    -kdfopt hexsalt:"$(dd if="$2" bs=1 skip=28 count=32 status=none | hex)" -kdfopt info:'qel file v2 keys' HKDF |
    tr -d ':' | tr 'A-F' 'a-f'
}

head -c 32 /dev/urandom > key
{ head -c 2500000 /dev/urandom; for i in $(seq 200); do printf 'PLAINTEXT-MARKER-%03d' $i; done; } > plain
printf 'hunter2 is my password\n' > password
printf 'PLAINTEXT-MARKER-RSA-0123456789' > short

# Key file: the key itself, the keys derived from it, the plaintext.
"$QEL" encrypt -a AES-256-CFB --key-file key plain sealed
okm=$(hkdf_keys "$(hex < key)" sealed)
{ echo "key $(head -c 16 key | hex)"; echo "plaintext $(printf 'PLAINTEXT-MARKER-1' | hex)"
  echo "data-key ${okm:0:32}"; echo "mac-key ${okm:64:32}"; } > needles
scan /dev/null decrypt --key-file key sealed opened
scan sealed decrypt --key-file key --threads 1 - opened
scan /dev/null encrypt -a AES-256-CBC --key-file key plain other   # its own keys: the key and the plaintext
scan plain encrypt -a AES-256-CFB --key-file key --seed-hex 00 - other.v1
"$QEL" encrypt -a AES-256-CBC --key-file key --seed-hex 0011 plain sealed.v1
scan /dev/null decrypt --key-file key sealed.v1 opened

# Password: the password, the PBKDF2 output, the derived keys, the plaintext.
"$QEL" encrypt -a AES-256-CBC --password-file password --iterations 1000 plain sealed.pw
ikm=$(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:'hunter2 is my password' \
  -kdfopt hexsalt:"$(dd if=sealed.pw bs=1 skip=28 count=32 status=none | hex)" -kdfopt iter:1000 PBKDF2 |
  tr -d ':' | tr 'A-F' 'a-f')
okm=$(hkdf_keys "$ikm" sealed.pw)
{ echo "password $(printf 'hunter2 is my' | hex)"; echo "plaintext $(printf 'PLAINTEXT-MARKER-1' | hex)"
  echo "pbkdf2 ${ikm:0:32}"; echo "data-key ${okm:0:32}"; echo "mac-key ${okm:64:32}"; } > needles
scan /dev/null decrypt --password-file password sealed.pw opened
scan password decrypt --password-fd 0 sealed.pw opened
scan /dev/null encrypt -a AES-256-CFB --password-file password --iterations 1000 plain other.pw
scan password pbkdf2 --salt-hex 00112233 --iterations 10 --length 32

# RSA: the decrypted text.
"$QEL" rsa keygen --out private.pem --pubout public.pem
"$QEL" rsa encrypt --pubin public.pem short short.rsa
echo "plaintext $(printf 'PLAINTEXT-MARKER-RSA' | hex)" > needles
scan /dev/null rsa decrypt --inkey private.pem short.rsa short.back
echo "no secrets left passed"
