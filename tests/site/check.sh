# shellcheck shell=bash
# Sourced by the site tests: one line per check, and the test fails at its end if any did.
failures=0
check() {  # name expected actual
  if [ "$2" = "$3" ]; then
    echo "ok    $1"
  else
    printf 'FAIL  %s\n      expected: %s\n      got:      %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
checks_end() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
}
