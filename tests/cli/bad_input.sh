#!/usr/bin/env bash
# Bad input ends with exit code 2 (usage) or 3 (file or library), one line on
# standard error that starts with "qel:", and changes no existing file.
. "$(dirname "$0")/lib.sh"

head -c 32 /dev/urandom > key
head -c 31 /dev/urandom > short.key
head -c 16 /dev/urandom > rc5.key
head -c 7 /dev/urandom > rc5.short
head -c 129 /dev/urandom > rc5.long
head -c 1000 /dev/urandom > data
head -c 4096 /dev/urandom > image
head -c 1000 /dev/urandom > odd.image
mkdir folder
"$QEL" encrypt -a AES-256-CBC --key-file key data sealed
head -c 40 sealed > truncated
cp sealed version3
printf '\x03' | dd of=version3 bs=1 seek=8 conv=notrunc 2>/dev/null
"$QEL" rsa keygen --out private.pem --pubout public.pem
"$QEL" rsa encrypt --pubin public.pem data data.rsa
echo "existing" > existing

# status | arguments (split on spaces) | text the message holds
cases=(
  "2|frobnicate|A subcommand is required"
  "2|encrypt -a AES-128-CBC --key-file key data out|AES-128-CBC"
  "2|encrypt -a AES-256-CBC --key-file key --seed-hex zz data out|hexadecimal"
  "2|pbkdf2 --salt-hex 00 --iterations 0 --length 16|not in range"
  "2|disk encrypt --alg RC5-12 --key-file rc5.key --sector-size 12 image out|multiple of 8"
  "2|disk encrypt --alg AES-256-CBC --key-file key --sector-size 0 image out|not in range"
  "2|disk encrypt --alg AES-256-CBC --key-file key image|--in-place"
  "2|disk encrypt --alg AES-256-CBC --key-file key --in-place image out|takes no OUT"
  "2|disk encrypt --alg AES-256-CBC --key-file key image image|use --in-place"
  "3|digest missing|cannot open missing"
  "3|digest folder|is a directory"
  "3|encrypt -a AES-256-CBC --key-file key missing out|cannot open missing"
  "3|encrypt -a AES-256-CBC --key-file missing data out|cannot open missing"
  "3|encrypt -a AES-256-CBC --key-file short.key data out|holds 31 bytes"
  "3|decrypt --key-file key truncated out|truncated"
  "3|decrypt --key-file key data out|not a qel encrypted file"
  "3|decrypt --key-file key version3 out|format version 3"
  "3|decrypt --key-file key data.rsa out|use qel rsa decrypt"
  "3|rsa decrypt --inkey private.pem sealed out|use qel decrypt"
  "3|rsa encrypt --pubin data data out|neither a PEM nor a DER"
  "3|rsa pubout --in missing.pem --out out|cannot open missing.pem"
  "3|disk encrypt --alg AES-256-CBC --key-file rc5.key image out|holds 16 bytes"
  "3|disk encrypt --alg RC5-12 --key-file rc5.short image out|holds 7 bytes"
  "3|disk encrypt --alg RC5-12 --key-file rc5.long image out|holds 129 bytes"
  "3|disk encrypt --alg AES-256-CBC --key-file key missing out|cannot open missing"
  "3|disk encrypt --alg AES-256-CBC --key-file key odd.image out|not a whole number of 512-byte sectors"
  "3|disk encrypt --alg AES-256-CBC --key-file key --first-sector 4294967290 image out|32-bit sector number"
  "3|encrypt -a AES-256-CBC --key-file key data no/such/folder/out|no/such/folder/out"
  "3|encrypt -a AES-256-CBC --key-file key data folder|is a directory"
  "3|disk encrypt --alg AES-256-CBC --key-file key image no/such/folder/out|no/such/folder/out"
  "3|disk boot-module --alg RC5-12 folder|is a directory"
  "2|integrity sign --mac-length 33 data|not in range"
  "3|integrity verify missing|cannot open missing"
  "3|integrity sign folder|not a regular file"
  "3|rsa keygen --out no/such/folder/key.pem|no/such/folder/key.pem"
)

snapshot() { find . -path ./last.err -prune -o -type f -print0 | sort -z | xargs -0 sha256sum; }
before=$(snapshot)
for c in "${cases[@]}"; do
  IFS='|' read -r status arguments message <<< "$c"
  # shellcheck disable=SC2086
  expect "$status" "$QEL" $arguments
  [ "$(wc -l < last.err)" -eq 1 ] || { cat last.err >&2; fail "not one line: $arguments"; }
  grep -q '^qel: ' last.err || fail "no 'qel:' prefix: $arguments"
  contains last.err "$message"
  [ "$(snapshot)" = "$before" ] || fail "files changed by: $arguments"
  [ -z "$(find . -name '.*.qel-*')" ] || fail "temporary file left by: $arguments"
done
echo "bad input passed (${#cases[@]} cases)"
