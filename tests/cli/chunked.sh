#!/usr/bin/env bash
# qel encrypt/decrypt in the chunked format (version 2): round trips across chunk
# boundaries through files and pipes, every kind of tampering refused before the
# damaged chunk's plaintext is written, passwords, version 1 files, and a file
# decrypted with the openssl command alone from its documented layout.
. "$(dirname "$0")/lib.sh"
data=$(dirname "$0")/data

hex() { od -An -tx1 -v | tr -d ' \n'; }
# slice FILE OFFSET [COUNT]: the bytes of FILE from OFFSET (COUNT of them, or to the end).
slice() { dd if="$1" iflag=skip_bytes,count_bytes skip="$2" ${3:+count=$3} bs=65536 status=none; }
# bytes FILE OFFSET COUNT: the same in hexadecimal.
bytes() { slice "$1" "$2" "$3" | hex; }
le32() { bytes "$1" "$2" 4 | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
flip() { # flip FILE OFFSET: invert one byte in place
  local b
  b=$(bytes "$1" "$2" 1)
  printf "$(printf '\\%03o' $((0x$b ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
refused() { # refused FILE MESSAGE [decrypt options]: exit 3, the message, no output
  local file=$1 message=$2
  shift 2
  expect 3 "$QEL" decrypt "${@:---key-file=key}" "$file" out
  contains last.err "$message"
  [ ! -e out ] || fail "$file: a refused decryption left its output"
}

head -c 32 /dev/urandom > key
head -c 32 /dev/urandom > other.key
chunk=1048576
record=$((chunk + 16 + 32))  # CBC: a full chunk's ciphertext gains a block, then the tag

# --- round trips around the chunk size, one thread and several ---
for size in 0 1 4095 $chunk $((chunk + 1)) $((2 * chunk + 100)); do
  head -c $size /dev/urandom > plain
  for alg in AES-256-CBC AES-256-CFB AES-256-ECB; do
    for threads in 1 4; do
      expect 0 "$QEL" encrypt -a $alg --key-file key --threads $threads plain sealed
      expect 0 "$QEL" decrypt --key-file key --threads $threads sealed opened
      same plain opened
    done
    # Through pipes both ways.
    "$QEL" encrypt -a $alg --key-file key - - < plain | "$QEL" decrypt --key-file key - - > piped
    same plain piped
  done
done
# The layout: header fields, then per chunk its ciphertext and a 32-byte tag.
head -c $((2 * chunk + 100)) /dev/urandom > plain
"$QEL" encrypt -a AES-256-CBC --key-file key plain sealed
[ "$(bytes sealed 0 12)" = 51454c46494c450002000100 ] || fail "magic, version 2, kind 1: $(bytes sealed 0 12)"
[ "$(le32 sealed 12)" = 00000096 ] || fail "algorithm id 150"
[ "$(le32 sealed 16)" = 00100000 ] || fail "chunk size 1 MiB"
[ "$(le32 sealed 20)$(le32 sealed 24)" = 0000000100000000 ] || fail "key source 1, no iterations"
[ "$(stat -c %s sealed)" -eq $((92 + 2 * record + 112 + 32)) ] || fail "size $(stat -c %s sealed)"
"$QEL" encrypt -a AES-256-CBC --key-file key plain sealed.again
[ "$(bytes sealed 28 32)" != "$(bytes sealed.again 28 32)" ] || fail "two files share a salt"

# --- tampering: refused, nothing written ---
head -c 92 sealed > header.only
head -c $((92 + 2 * record)) sealed > cut.at.chunk      # last chunk missing
head -c $(($(stat -c %s sealed) - 1)) sealed > cut.in.chunk
head -c 50 sealed > cut.in.header

{ slice sealed 0 92; slice sealed $((92 + record)) $record; slice sealed 92 $record
  slice sealed $((92 + 2 * record)); } > reordered
{ cat sealed; tail -c 144 sealed; } > extended.by.chunk
{ cat sealed; head -c 1 /dev/urandom; } > extended.by.byte
{ slice sealed.again 0 $((92 + 2 * record)); slice sealed $((92 + 2 * record)); } > spliced
cp sealed flipped.ciphertext && flip flipped.ciphertext $((92 + record + 5000))
cp sealed flipped.tag && flip flipped.tag $((92 + 2 * record - 1))
cp sealed flipped.salt && flip flipped.salt 40
cp sealed flipped.algorithm && printf '\x98' | dd of=flipped.algorithm bs=1 seek=12 conv=notrunc 2>/dev/null
cp sealed flipped.chunk.size && printf '\x08' | dd of=flipped.chunk.size bs=1 seek=18 conv=notrunc 2>/dev/null
refused header.only "truncated: no chunk after the header"
refused cut.at.chunk "chunk 1: the file is damaged, truncated, reordered or extended"
refused cut.in.chunk "chunk 2: the file is damaged"
refused cut.in.header "truncated: its header is incomplete"
refused reordered "chunk 0: the file is damaged"
refused extended.by.chunk "chunk 2: the file is damaged"
refused extended.by.byte "chunk 2: the file is damaged"
refused spliced "chunk 2: the file is damaged"
refused flipped.ciphertext "chunk 1: the file is damaged"
refused flipped.tag "chunk 1: the file is damaged"
refused flipped.salt "wrong key, or the header is damaged"
refused flipped.algorithm "wrong key, or the header is damaged"
refused flipped.chunk.size "wrong key, or the header is damaged"
refused sealed "wrong key, or the header is damaged" --key-file=other.key
# To a pipe, what was released before the failure is exactly the chunks that were
# verified: with the last chunk missing, chunk 0 only.
expect 3 "$QEL" decrypt --key-file key --threads 4 - - < cut.at.chunk > released
head -c $chunk plain > chunk0
same chunk0 released

# --- passwords ---
printf 'correct horse\n' > password
printf 'wrong horse\n' > wrong.password
head -c 300000 /dev/urandom > plain
expect 0 "$QEL" encrypt -a AES-256-CFB --password-file password --iterations 1000 plain sealed.pw
[ "$(le32 sealed.pw 20)$(le32 sealed.pw 24)" = "00000002000003e8" ] || fail "key source 2, 1000 iterations"
expect 0 "$QEL" decrypt --password-file password sealed.pw opened
same plain opened
# (Not under Wine: a Windows program inherits no descriptors beyond the standard three.)
if ! on_wine; then
  expect 0 "$QEL" decrypt --password-fd 3 sealed.pw opened 3< password
  same plain opened
  # Data on standard input, the password on another descriptor.
  "$QEL" decrypt --password-fd 4 - - < sealed.pw 4< password > opened
  same plain opened
fi
refused sealed.pw "wrong password, or the header is damaged" --password-file=wrong.password
expect 2 "$QEL" decrypt --key-file key sealed.pw out
contains last.err "was encrypted with a password"
expect 2 "$QEL" decrypt --password-file password sealed out
contains last.err "was encrypted with a key file"
expect 2 "$QEL" encrypt -a AES-256-CBC --key-file key --password-file password plain out
expect 2 "$QEL" encrypt -a AES-256-CBC plain out
printf '\n' > empty.password
expect 3 "$QEL" encrypt -a AES-256-CBC --password-file empty.password plain out
contains last.err "the password is empty"
# The default count is in the header, and the openssl command derives the same keys.
expect 0 "$QEL" encrypt -a AES-256-CBC --password-fd 0 plain sealed.default < password
[ "$(le32 sealed.default 24)" = 000f4240 ] || fail "default iterations: $(le32 sealed.default 24)"
# On a terminal: asked twice when encrypting, once when decrypting, nothing echoed.
if command -v script > /dev/null && ! on_wine; then
  on_terminal tty.out "'$QEL' encrypt -a AES-256-CBC --iterations 1000 -p plain sealed.tty" \
    'tty secret\n' 'tty secret\n'
  contains tty.out "Password again:"
  ! grep -q 'tty secret' tty.out || fail "the password was echoed"
  on_terminal tty.out "'$QEL' decrypt sealed.tty opened.tty" 'tty secret\n'
  same plain opened.tty
  on_terminal tty.out "'$QEL' encrypt -a AES-256-CBC --iterations 1000 -p plain refused.tty" \
    'one\n' 'two\n' || true
  contains tty.out "the two passwords differ"
  [ ! -e refused.tty ] || fail "mismatched passwords left an output"
  # Ctrl-C at the prompt: ends the run as SIGINT does, with the terminal's echo back on.
  cat > prompt.sh << EOF
trap '' INT
'$QEL' encrypt -a AES-256-CBC -p plain interrupted.tty
echo status=\$?
stty -a | tr ' ;' '\n\n' | sed -n 's/^-*echo\$/flag:&/p'
EOF
  on_terminal tty.raw "sh prompt.sh" 'abc\003'
  tr -d '\r' < tty.raw > tty.out
  contains tty.out "status=130"
  # One flag per line: how stty -a wraps its output depends on the terminal's width.
  grep -qx 'flag:echo' tty.out && ! grep -qx 'flag:-echo' tty.out || fail "echo stays off after Ctrl-C: $(cat tty.out)"
  [ ! -e interrupted.tty ] || fail "an interrupted run left an output"
fi

# --- version 1 files (written by qel before the chunked format) still decrypt ---
for alg in AES-256-CBC AES-256-CFB AES-256-ECB; do
  expect 0 "$QEL" decrypt --key-file "$data/v1.key" "$data/v1.$alg.qel" opened
  same "$data/v1.plain" opened
  "$QEL" decrypt --key-file "$data/v1.key" - - < "$data/v1.$alg.qel" > opened
  same "$data/v1.plain" opened
done

{ cat "$data/v1.AES-256-CBC.qel"; printf 'x'; } > v1.extended
expect 3 "$QEL" decrypt --key-file "$data/v1.key" - out < v1.extended
contains last.err "bytes follow its ciphertext"
# Input that is no qel file is refused from its first bytes, not read whole.
expect 3 "$QEL" decrypt --key-file key - out < /dev/zero
contains last.err "not a qel encrypted file"

# --- the documented layout, decrypted with the openssl command alone ---
head -c $((chunk + 1000)) /dev/urandom > plain
"$QEL" encrypt -a AES-256-CBC --password-file password --iterations 1000 plain sealed.pw
salt=$(bytes sealed.pw 28 32)
ikm=$(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:'correct horse' -kdfopt hexsalt:$salt \
  -kdfopt iter:1000 PBKDF2 | tr -d ':' | tr 'A-F' 'a-f')
okm=$(openssl kdf -keylen 64 -kdfopt digest:SHA2-256 -kdfopt hexkey:$ikm -kdfopt hexsalt:$salt \
  -kdfopt info:'qel file v2 keys' HKDF | tr -d ':' | tr 'A-F' 'a-f')
data_key=${okm:0:64}
mac_key=${okm:64:64}
[ "$(head -c 60 sealed.pw | openssl dgst -sha256 -mac HMAC -macopt hexkey:$mac_key -r | cut -c1-64)" = \
  "$(bytes sealed.pw 60 32)" ] || fail "header MAC as openssl computes it"
: > by.openssl
for i in 0 1; do
  if [ $i -eq 0 ]; then length=$((chunk + 16)); offset=92; else length=1008; offset=$((92 + record)); fi
  slice sealed.pw $offset $length > chunk.ct
  index=$(printf '%016x' $i | sed 's/\(..\)\(..\)\(..\)\(..\)\(..\)\(..\)\(..\)\(..\)/\8\7\6\5\4\3\2\1/')
  final=$([ $i -eq 1 ] && echo 01 || echo 00)
  tag=$({ head -c 92 sealed.pw; printf "$(echo $index$final | sed 's/../\\x&/g')"; cat chunk.ct; } |
    openssl dgst -sha256 -mac HMAC -macopt hexkey:$mac_key -r | cut -c1-64)
  [ "$tag" = "$(bytes sealed.pw $((offset + length)) 32)" ] || fail "chunk $i tag as openssl computes it"
  iv=$(printf "$(echo ${index}0000000000000000 | sed 's/../\\x&/g')" |
    openssl enc -aes-256-ecb -nopad -K $data_key | hex)
  openssl enc -d -aes-256-cbc -K $data_key -iv $iv -in chunk.ct >> by.openssl
done
same plain by.openssl
echo "chunked format passed"
