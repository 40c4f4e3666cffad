#!/usr/bin/env bash
# qel on real files: every subcommand's round trip, digests against sha256sum and
# sha1sum, PBKDF2 against RFC 6070, RSA key files read by openssl, module stamps.
. "$(dirname "$0")/lib.sh"

head -c 32 /dev/urandom > key
head -c 32 /dev/urandom > other.key

# --- selftest ---
expect 0 "$QEL" selftest
"$QEL" selftest > selftest.out
for line in "known-answer self tests:     passed" "integrity HMAC self test:    passed" \
            "disk engine:                 4 algorithms loaded" "FIPS mode:                   off" \
            "library integrity trailer:   verified"; do
  contains selftest.out "$line"
done
# The path each disk table takes, as the library reports it, after the features line.
grep -q '^disk engine can use:  ' selftest.out || fail "selftest: no features line"
aes='VAES-512|VAES-256|AES-NI|vector permute|portable'
rc5='AVX-512 lanes|AVX2 lanes|scalar'
grep -Eq "^disk engine paths: {11}AES-256-CBC ($aes), ZVAES-256-CBC ($aes), RC5-12 ($rc5), RC5-18 ($rc5)\$" \
  selftest.out || fail "selftest: no disk engine paths line: $(grep '^disk engine paths' selftest.out)"

# --- digest: byte for byte what sha256sum and sha1sum print ---
printf '' > empty
printf 'abc' > abc
head -c 100000 /dev/urandom > 'with space'
for tool in sha256 sha1; do
  "$QEL" digest -a $tool empty abc 'with space' > ours.$tool
  ${tool}sum empty abc 'with space' > theirs.$tool
  same ours.$tool theirs.$tool
  "$QEL" digest -a $tool < abc > ours.stdin
  ${tool}sum < abc > theirs.stdin
  same ours.stdin theirs.stdin
  expect 0 "$QEL" digest -a $tool --check theirs.$tool
done
"$QEL" digest abc | grep -q '^ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc$' ||
  fail "SHA-256 of abc (FIPS 180-2)"
# --tag lines as sha256sum --tag writes them; --check reads both forms.
for tool in sha256 sha1; do
  "$QEL" digest -a $tool --tag empty abc 'with space' > ours.tag
  ${tool}sum --tag empty abc 'with space' > theirs.tag
  same ours.tag theirs.tag
  "$QEL" digest -a $tool --check --quiet theirs.tag > quiet.out
  [ ! -s quiet.out ] || fail "--quiet printed OK lines"
done
# A pipe and a file larger than one piece of the stream.
head -c 3000000 /dev/urandom > large
cat large | "$QEL" digest > ours.pipe
sha256sum < large > theirs.pipe
same ours.pipe theirs.pipe
sha256sum --tag empty abc > changed.tag
printf 'abd' > abc
expect 1 "$QEL" digest --check theirs.sha256 > checked
grep -qx 'abc: FAILED' checked || fail "check names the changed file"
contains last.err "1 computed checksum did NOT match"
expect 1 "$QEL" digest --check --quiet theirs.sha256 > checked
[ "$(cat checked)" = "abc: FAILED" ] || fail "--quiet: $(cat checked)"
expect 1 "$QEL" digest --check --status changed.tag > checked
[ ! -s checked ] && [ ! -s last.err ] || fail "--status printed something"
sha256sum --tag empty 'with space' > good.tag
expect 0 "$QEL" digest --check --status good.tag
expect 2 "$QEL" digest --status abc
expect 2 "$QEL" digest --check --tag good.tag

# --- encrypt / decrypt ---
head -c 100003 /dev/urandom > plain
for alg in AES-256-CBC AES-256-CFB AES-256-ECB; do
  expect 0 "$QEL" encrypt -a $alg --key-file key plain sealed.$alg
  expect 0 "$QEL" decrypt --key-file key sealed.$alg opened
  same plain opened
done
# Standard input and output, a fixed seed, an empty file.
"$QEL" encrypt -a AES-256-CBC --key-file key --seed-hex 00112233 - - < plain | "$QEL" decrypt --key-file key - - > opened
same plain opened
expect 0 "$QEL" encrypt -a AES-256-CFB --key-file key empty sealed.empty
expect 0 "$QEL" decrypt --key-file key sealed.empty opened
same empty opened
# The same seed gives the same ciphertext; a fresh (default) seed does not.
"$QEL" encrypt -a AES-256-CBC --key-file key --seed-hex 01 plain s1
"$QEL" encrypt -a AES-256-CBC --key-file key --seed-hex 01 plain s2
same s1 s2
"$QEL" encrypt -a AES-256-CBC --key-file key plain s3
"$QEL" encrypt -a AES-256-CBC --key-file key plain s4
cmp -s s3 s4 && fail "two encryptions with fresh seeds are equal"
# The record's fields in the documented header: magic, version 1, kind 1, id 150, length.
[ "$(head -c 24 s1 | od -An -tx1 | tr -d ' \n')" = "51454c46494c45000100010096000000a3860100$(printf '%08x' 100016 | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')" ] ||
  fail "header of s1: $(head -c 24 s1 | od -An -tx1)"
# A wrong key and a changed byte are refused and leave no output.
expect 3 "$QEL" decrypt --key-file other.key sealed.AES-256-CBC refused
contains last.err "wrong key"
[ ! -e refused ] || fail "a refused decryption left its output"
cp sealed.AES-256-CFB damaged
# The byte is inverted: writing a fixed value leaves it unchanged once in 256 runs.
byte=$(dd if=damaged bs=1 skip=5000 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 0xff)))" | dd of=damaged bs=1 seek=5000 conv=notrunc 2>/dev/null
expect 3 "$QEL" decrypt --key-file key damaged refused
[ ! -e refused ] || fail "a refused decryption left its output"

# --- pbkdf2: RFC 6070 test vectors 2 and 5, password as one line of standard input ---
[ "$(echo password | "$QEL" pbkdf2 --salt-hex 73616c74 --iterations 2 --length 20)" = \
  ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957 ] || fail "RFC 6070 case 2"
[ "$(printf 'passwordPASSWORDpassword\n' | "$QEL" pbkdf2 \
      --salt-hex 73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74 \
      --iterations 4096 --length 25)" = 3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038 ] || fail "RFC 6070 case 5"

# On a terminal (script(1) gives one): a prompt, and the password is not echoed.
if command -v script > /dev/null && ! on_wine; then
  on_terminal tty.out "'$QEL' pbkdf2 --salt-hex 73616c74 --iterations 2 --length 20" 'password\n'
  contains tty.out "Password:"
  contains tty.out ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957
  ! grep -q password tty.out || fail "the password was echoed"
fi

# --- rsa: key files that openssl reads, block-wise encryption both ways ---
expect 0 "$QEL" rsa keygen --out private.pem --pubout public.pem
on_wine || [ "$(stat -c %a private.pem)" = 600 ] || fail "private key mode $(stat -c %a private.pem)"
openssl rsa -in private.pem -check -noout > /dev/null 2>&1 || fail "openssl rsa reads the PKCS #8 key"
openssl pkey -pubin -in public.pem -noout 2>/dev/null || fail "openssl pkey reads the public key"
openssl pkey -in private.pem -pubout | cmp -s - public.pem || fail "public key differs from openssl's"
expect 0 "$QEL" rsa pubout --in private.pem --out public2.pem
same public.pem public2.pem
expect 0 "$QEL" rsa pkcs8-to-pkcs1 private.pem traditional.pem
head -1 traditional.pem | grep -qx -- '-----BEGIN RSA PRIVATE KEY-----' || fail "PKCS #1 PEM label"
openssl rsa -in traditional.pem -check -noout > /dev/null 2>&1 || fail "openssl reads the PKCS #1 key"
openssl rsa -in private.pem -traditional 2>/dev/null | cmp -s - traditional.pem || fail "PKCS #1 differs from openssl's"
expect 0 "$QEL" rsa keygen --out private.der --format der --traditional
openssl rsa -inform DER -in private.der -check -noout > /dev/null 2>&1 || fail "openssl reads the DER key"
openssl pkey -in private.pem -outform DER -out openssl.p8.der 2>/dev/null
expect 0 "$QEL" rsa pubout --in openssl.p8.der --out public3.pem
same public.pem public3.pem

head -c 1000 /dev/urandom > message
expect 0 "$QEL" rsa encrypt --pubin public.pem message message.rsa
expect 0 "$QEL" rsa decrypt --inkey private.pem message.rsa message.back
same message message.back
expect 3 "$QEL" rsa decrypt --inkey private.der message.rsa wrong
[ ! -e wrong ] || fail "a refused RSA decryption left its output"
# Forged lengths and missing blocks: refused before any plaintext, nothing written.
# put32 FILE OFFSET VALUE writes a little-endian 32-bit field.
put32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
  dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null; }
head -c $((60 + 4 * 256)) message.rsa > dropped.rsa && put32 dropped.rsa 20 1024
cp message.rsa huge.rsa && put32 huge.rsa 16 2147483647
cp message.rsa longer.rsa && put32 longer.rsa 16 1010
cp message.rsa shorter.rsa && put32 shorter.rsa 16 990
for c in "dropped.rsa|4 blocks, its header's length of 1000 bytes takes 5" \
         "huge.rsa|5 blocks, its header's length of 2147483647 bytes takes 8765240" \
         "longer.rsa|block 4 is damaged: it holds 20 bytes, its place in the file 30" \
         "shorter.rsa|block 4 is damaged: it holds 20 bytes, its place in the file 10"; do
  IFS='|' read -r file message <<< "$c"
  expect 3 "$QEL" rsa decrypt --inkey private.pem $file forged.out
  contains last.err "$message"
  [ ! -e forged.out ] || fail "$file: a refused RSA decryption left its output"
done
# Every length from none to a few blocks comes back exactly.
for n in 0 1 244 245 246 490 491; do
  head -c $n message > part
  "$QEL" rsa encrypt --pubin public.pem part part.rsa
  "$QEL" rsa decrypt --inkey private.pem part.rsa part.back
  same part part.back
done
# One block: the ciphertext after the 60-byte header is what openssl pkeyutl decrypts.
printf 'one block of text' > short
"$QEL" rsa encrypt --pubin public.pem short short.rsa
tail -c +61 short.rsa > short.block
openssl pkeyutl -decrypt -inkey private.pem -in short.block 2>/dev/null | cmp -s - short || fail "openssl decrypts our block"

# --- integrity: a signed file verifies, one changed byte does not ---
head -c 70000 /dev/urandom > module.bin
expect 1 "$QEL" integrity verify module.bin
contains last.err "does not verify: no trailer"
expect 0 "$QEL" integrity sign module.bin
expect 0 "$QEL" integrity verify module.bin
expect 2 "$QEL" integrity sign module.bin
contains last.err "already carries a valid trailer"
cp module.bin changed.bin
printf '\x01' | dd of=changed.bin bs=1 seek=12345 conv=notrunc 2>/dev/null
expect 1 "$QEL" integrity verify changed.bin
contains last.err "does not verify: MAC mismatch"
# --force replaces the trailer: the file keeps one trailer, at the same place.
expect 0 "$QEL" integrity sign --force --mac-length 16 module.bin > stamped
contains stamped "trailer at offset 70000 (the old trailer removed)"
[ "$(stat -c %s module.bin)" -eq 70252 ] || fail "sign --force stacked a trailer"
expect 0 "$QEL" integrity verify module.bin
# A verdict covers the whole file or says what it leaves out: bytes after the
# trailer, bytes between the signed range and the trailer, unsigned gaps.
{ cat module.bin; head -c 300000 /dev/urandom; } > appended.bin
{ head -c 70000 module.bin; printf '0123456789'; tail -c 252 module.bin; } > inserted.bin
cp module.bin ranges.bin
expect 0 "$QEL" integrity sign --force --range 0:1000 --range 5000:65000 ranges.bin
for c in "appended.bin|300000 bytes|70252-370251" "inserted.bin|10 bytes|70000-70009" \
         "ranges.bin|4000 bytes|1000-4999"; do
  IFS='|' read -r file count where <<< "$c"
  expect 1 "$QEL" integrity verify $file > verdict
  [ ! -s verdict ] || fail "$file: 'verified' printed for a partial verdict"
  contains last.err "the MAC matches, but $count lie outside the signed ranges ($where)"
  expect 0 "$QEL" integrity verify --allow-unsigned-bytes $file > verdict
  contains verdict "verified, except $count outside the signed ranges ($where)"
done
# A trailer whose version is not 1.
cp module.bin malformed.bin
size=$(stat -c %s malformed.bin)
printf '\x02' | dd of=malformed.bin bs=1 seek=$((size - 252 + 20)) conv=notrunc 2>/dev/null
expect 1 "$QEL" integrity verify malformed.bin
contains last.err "does not verify: trailer malformed"

# --- a file name outside ASCII (on Windows: a UTF-16 name the ANSI code page lacks) ---
name='módulo ∑ 文件 €.bin'
head -c 5000 /dev/urandom > "$name"
"$QEL" digest "$name" > ours.unicode
sha256sum "$name" > theirs.unicode
same ours.unicode theirs.unicode
expect 0 "$QEL" encrypt -a AES-256-CBC --key-file key "$name" "$name.qel"
expect 0 "$QEL" decrypt --key-file key "$name.qel" "opened $name"
same "$name" "opened $name"
expect 0 "$QEL" integrity sign "$name"
expect 0 "$QEL" integrity verify "$name"
[ -z "$(ls -A | grep qel-)" ] || fail "temporary files left: $(ls -A)"

# --- disk info and boot modules, stamped ---
"$QEL" disk info > info.out
for name in AES-256-CBC RC5-12 RC5-18 ZVAES-256-CBC; do
  contains info.out "$name"
  expect 0 "$QEL" disk boot-module --alg $name $name.mod
  expect 0 "$QEL" integrity verify $name.mod
  head -c 2 $name.mod | grep -q MZ || fail "$name module is no MZ image"
done
[ $(($(stat -c %s AES-256-CBC.mod) - 252)) -eq 21453 ] || fail "AES-256-CBC module size"
# --- bench: one row per pair, machine-readable on request (no timing is judged) ---
# Each row names OpenSSL's part; a row without a peer has no ratio rather than one
# against another algorithm.
"$QEL" bench --json --seconds 0.01 > bench.json
[ "$(grep -c '"ratio"' bench.json)" -eq 12 ] || fail "bench rows: $(cat bench.json)"
[ "$(grep -c '"ratio": null' bench.json)" -eq 6 ] || fail "bench rows without a peer: $(cat bench.json)"
grep '"name": "disk RC5-12 encrypt' bench.json | grep -q '"reference": "none: OpenSSL has no RC5-12"' ||
  fail "RC5 row names no peer: $(cat bench.json)"
echo "round trips passed"
