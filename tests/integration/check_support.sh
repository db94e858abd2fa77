# Sourced by the integration scripts written for bash: the checks, each printed as it passes or
# fails, the count of failures and the script's ending.

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
# check NAME COMMAND...: passes when the command succeeds.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
# same NAME EXPECTED-FILE ACTUAL-FILE: passes when the files are equal byte for byte.
same() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1"
    diff <(od -c "$2") <(od -c "$3") | head -20
  fi
}
# has_line FILE LINE: the file holds the whole line.
has_line() { grep -qxF -- "$2" "$1"; }
# finish: ends the script, with status 1 and the count after a failed check, else with "all passed".
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "all passed"
  exit 0
}
