#!/usr/bin/env bash
# qel's command line itself: every subcommand registered, listed in qel --help in its
# order, each with its own --help; --version; usage errors exit 2.
. "$(dirname "$0")/lib.sh"

"$QEL" --help > help.out
listed=$(sed -n '/^Subcommands:/,$p' help.out | awk 'NF { print $1 }' | tail -n +2 | tr '\n' ' ')
[ "$listed" = "selftest digest encrypt decrypt pbkdf2 rsa disk integrity bench " ] ||
  fail "qel --help lists: $listed"
contains help.out "--library TEXT"

for command in selftest digest encrypt decrypt pbkdf2 rsa "rsa keygen" "rsa pubout" "rsa encrypt" \
               "rsa decrypt" "rsa pkcs8-to-pkcs1" disk "disk encrypt" "disk decrypt" "disk info" \
               "disk boot-module" integrity "integrity sign" "integrity verify" bench; do
  # shellcheck disable=SC2086 # the words of the subcommand
  "$QEL" $command --help > sub.out || fail "qel $command --help failed"
  contains sub.out "Usage: qel $command [OPTIONS]"
done
# Options given after the subcommand still reach qel itself.
"$QEL" digest --help --library none > sub.out
contains sub.out "Usage: qel digest [OPTIONS]"

"$QEL" --version > version.out
grep -qE '^qel [0-9]+\.[0-9]+\.[0-9]+$' version.out || fail "qel --version printed: $(cat version.out)"

for usage in "" "rsa" "disk" "integrity" "encrypt" "selftest extra" "disk info --bogus" \
             "integrity sign --mac-length 33 FILE"; do
  # shellcheck disable=SC2086
  expect 2 "$QEL" $usage
  contains last.err "(see --help)"
done
echo "help: all passed"
