# Sourced by the scripts that run the vorn program: a temporary folder removed at exit (kept when KEEP
# is set), HOME inside it with the other home variables unset, the data folder and the store of line1,
# and the checks that count failures.

tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
export HOME=$tmp/home
unset HOMEDRIVE HOMEPATH USERPROFILE LOCALAPPDATA NO_COLOR
data=$HOME/APPDATA/Local/vorn
store=$data/repo/line1/.pd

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
