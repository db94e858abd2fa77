#!/usr/bin/env bash
# The vorn program at the console: the help table, version, env, unknown words, arbitrary bytes
# printed as given, colours only on a terminal, exit status 0 throughout, and the data folder as
# the path operations resolve it from HOMEDRIVE/HOMEPATH, USERPROFILE or HOME.
set -uo pipefail

bin=${VORN_BIN_DIR:?VORN_BIN_DIR not set}
vorn=$bin/vorn
paths=$bin/vorn_app_paths
. "$(dirname "${BASH_SOURCE[0]}")/repo_support.sh"
cd "$tmp" || exit 1

# run NAME ARGS...: runs vorn with stdout to out.NAME; fails the case on a non-zero status.
run() {
  local name=$1
  shift
  "$vorn" "$@" >"out.$name" 2>"err.$name"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
}

# same_out NAME: compares out.NAME with exp.NAME byte for byte.
same_out() { same "$1" "exp.$1" "out.$1"; }

# ---- help table ----------------------------------------------------------------------------------
row() { printf '%-30s %-50s\n' "$1" "$2"; }
{
  printf '%-30s\n' 'You can run this command :'
  row '?' 'returns the result using a script. ex)vorn ? 1+1'
  row 'version' 'current version'
  row 'push' 'Push to the specified repository.  push [repository-name]'
  row 'pull' 'Pull the specified repository at the current location. pull [repository-name]'
  row 'set' 'set <argument> <value>'
  row 'get' 'get <argument>'
  row 'run' '[name] Runs the pkg server based on the specified repository.'
  row 'ls' '[repo]|[pkg]|[tcp]|[comm] Displays the specified items in a list.'
  row 'new' 'create new repository. new [repository-name]'
  row 'add' 'add a <argument> current project.'
  row 'repo' 'show up repository <argument>. repo --list'
  row 'ascii' 'ASCII table viewer with interactive search'
  row 'secs' 'SECS message viewer with interactive search'
} >exp.help
cp exp.help exp.nowords
run nowords
same_out nowords
run help help
same_out help
[ "$(wc -l <out.nowords)" -eq 14 ] && pass "title and 13 rows" || fail "title and 13 rows"

# ---- version, env, sleep -------------------------------------------------------------------------
printf 'vorn version %-30s\n' '1.0.64' >exp.version
run version VERSION
same_out version
printf 'VERSION=1.0.64\nHOMEPATH=%s\n' "$(cd "$(dirname "$(readlink -f "$vorn")")" && pwd -P)" >exp.env
run env env
same_out env
: >exp.sleep
run sleep sleep 5 --x
same_out sleep

# ---- unknown words and arbitrary bytes -----------------------------------------------------------
printf 'unknown command : no such\n' >exp.nosuch
run nosuch no such
same_out nosuch
printf '%s\n' $'unknown command : \xff\xfe %s%d%n%v  \xc3' >exp.bytes
run bytes $'\xff\xfe' '%s%d%n%v' '' $'\xc3'
same_out bytes
printf 'unknown command : \n' >exp.empty
run empty ''
same_out empty

# ---- a failing command prints its error --------------------------------------------------------
printf '%s\n' 'A mismatch occurred between the provided arguments and the parameters required (expected: 2 get: 1) ' >exp.get
run get get
same_out get

# ---- a reader that has gone: the output is lost, the status stays 0 -----------------------------
# Standard output is a pipe whose reading end is closed before vorn starts; SIGPIPE is at its default.
for words in "" "version" "get" "no such"; do
  # shellcheck disable=SC2086
  rc=$(/usr/bin/python3 - "$vorn" $words <<'EOF'
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
print(subprocess.call(sys.argv[1:], stdout=w, stderr=subprocess.DEVNULL))
EOF
  )
  [ "$rc" = 0 ] && pass "closed output: '$words'" || fail "closed output: '$words' (status $rc)"
done

# ---- a forwarded word without a server answering: the server error, exit status 0 ------------
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
for words in "status" "get a" "x.vsml"; do
  # shellcheck disable=SC2086
  VORN_REMOTE_ENDPOINT=127.0.0.1:$port "$vorn" $words >out.forward 2>&1
  rc=$?
  if [ "$rc" -eq 0 ] && head -c 26 out.forward | grep -qx '\[SERVER\]An error occurred '; then
    pass "forward without server: $words"
  else
    fail "forward without server: $words (status $rc)"
    cat out.forward
  fi
done

# ---- colours only on a terminal ------------------------------------------------------------------
if command -v script >/dev/null 2>&1 && script -qec true /dev/null >/dev/null 2>&1 </dev/null; then
  script -qec "'$vorn' version" /dev/null >out.tty 2>&1 </dev/null
  if grep -q $'\e\\[33mvorn version 1.0.64' out.tty; then pass "yellow on a terminal"; else fail "yellow on a terminal"; od -c out.tty | head; fi
  script -qec "'$vorn' get" /dev/null >out.ttyerr 2>&1 </dev/null
  if grep -q $'\e\\[31mA mismatch' out.ttyerr; then pass "red error on a terminal"; else fail "red error on a terminal"; fi
  script -qec "'$vorn'" /dev/null >out.ttyhelp 2>&1 </dev/null
  if grep -q $'\e\\[35mYou can run this command :' out.ttyhelp; then pass "magenta title"; else fail "magenta title"; fi
  NO_COLOR=1 script -qec "'$vorn' version" /dev/null >out.nocolour 2>&1 </dev/null
  if grep -q $'\e' out.nocolour; then fail "NO_COLOR"; else pass "NO_COLOR"; fi
  TERM=dumb script -qec "'$vorn' version" /dev/null >out.dumb 2>&1 </dev/null
  if grep -q $'\e' out.dumb; then fail "dumb terminal"; else pass "dumb terminal"; fi
fi
if grep -q $'\e' out.version out.help out.get; then fail "no colours when piped"; else pass "no colours when piped"; fi

# ---- data folder ---------------------------------------------------------------------------------
# value NAME FILE: the value of "NAME=" in FILE.
value() { sed -n "s/^$1=//p" "$2"; }
expect() { # CASE NAME FILE EXPECTED
  local got
  got=$(value "$2" "$3")
  if [ "$got" = "$4" ]; then pass "$1 $2"; else fail "$1 $2: got '$got' want '$4'"; fi
}

"$paths" line1 >paths.home || fail "paths with HOME"
data=$HOME/APPDATA/Local/vorn
expect home UserAppDataDir paths.home "$data"
expect home GetRepoPath paths.home "$data/repo"
expect home GetDBPath paths.home "$data/repo/line1/.pd"
expect home GetLogsPath paths.home "$data/logs/host"
expect home GetPkgLogsPath paths.home "$data/logs/pkg/p1"
expect home GetPackageDir paths.home "$data/pkg"
expect home GetPackageTempDir paths.home "$data/pkg/temp"
for d in repo logs/host logs/pkg/p1 pkg/temp; do
  [ -d "$data/$d" ] && pass "made $d" || fail "made $d"
done
[ ! -e "$data/repo/line1" ] && pass "repository folder not made" || fail "repository folder not made"
[ "$(stat -c %a "$data")" = "$(printf '%o' $((0755 & ~0$(umask))))" ] && pass "folder mode" || fail "folder mode"

mkdir -p profile
USERPROFILE=$tmp/profile "$paths" >paths.profile || fail "paths with USERPROFILE"
expect profile GetAccessFolderDir paths.profile "$tmp/profile/APPDATA/Local/vorn"
[ -d "$tmp/profile/APPDATA/Local/vorn/repo" ] && pass "profile repo made" || fail "profile repo made"

mkdir -p drive
HOMEDRIVE=$tmp/drive HOMEPATH=/Users/ann USERPROFILE=$tmp/profile "$paths" >paths.drive || fail "paths with HOMEDRIVE"
expect drive GetAccessFolderDir paths.drive "$tmp/drive/Users/ann/APPDATA/Local/vorn"

# A data folder that cannot be made: a file stands where the home folder should be.
mkdir -p work
echo x >blocked
(cd work && HOME=$tmp/blocked "$paths" >../paths.blocked) || fail "paths with a blocked home"
case "$(value UserAppDataDir paths.blocked)" in
  error:*) pass "blocked UserAppDataDir error" ;;
  *) fail "blocked UserAppDataDir error" ;;
esac
expect blocked GetAccessFolderDir paths.blocked ""
expect blocked GetPackageDir paths.blocked ""
expect blocked GetPackageTempDir paths.blocked ""
expect blocked GetLogsPath paths.blocked "logs/host"
expect blocked GetRepoPath paths.blocked "repo"
expect blocked GetDBPath paths.blocked "repo/line1/.pd"
[ -d work/logs/host ] && pass "relative logs made" || fail "relative logs made"
HOME=$tmp/blocked "$vorn" version >out.blockedversion 2>&1 && pass "vorn with a blocked home" || fail "vorn with a blocked home"

finish
