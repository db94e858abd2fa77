# Sourced by the scripts that run the vorn program: a temporary folder removed at exit (kept when KEEP
# is set), HOME inside it with the other home variables unset, the data folder and the store of line1,
# and the checks of check_support.sh.

tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
export HOME=$tmp/home
unset HOMEDRIVE HOMEPATH USERPROFILE LOCALAPPDATA NO_COLOR
data=$HOME/APPDATA/Local/vorn
store=$data/repo/line1/.pd

. "$(dirname "${BASH_SOURCE[0]}")/check_support.sh"
