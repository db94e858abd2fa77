#!/usr/bin/env bash
# vorn new and vorn push end to end: the scaffold and its GEM files byte for byte, the buckets of a
# pushed fixture project as vorn-kvdump shows them, the change lines and the history entry of a
# second push, an unchanged push, a failing push that keeps the store, and bad input.
set -uo pipefail

bin=${VORN_BIN_DIR:?VORN_BIN_DIR not set}
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fixtures=$src/tests/fixtures/push
vorn=$bin/vorn
dump=$bin/vorn-kvdump
. "$(dirname "${BASH_SOURCE[0]}")/repo_support.sh"
mkdir -p "$tmp/work"

cd "$tmp/work" || exit 1

# ---- vorn new -------------------------------------------------------------------------------------
"$vorn" new line1 >out.new 2>&1
printf '%s\n[NOT FOUND]%s\n[CREATED][REPO]line1\n' "$tmp/work" "$tmp/work/vorn" >exp.new
same "new prints the working folder and the created line" exp.new out.new

for f in app/boot.js app/.enum app/.rule line1.vorn.md app/gem/.al app/gem/.ce app/gem/.ecv; do
  check "new: empty $f" test -f "vorn/$f" -a ! -s "vorn/$f"
done
for d in app app/ecma5 app/mqtt app/gem; do check "new: folder $d" test -d "vorn/$d"; done
check "new: nothing world-writable" test -z "$(find vorn -perm -0002)"

printf 'Listen=127.0.0.1:6000\nT1=1\nT2=10\nT3=45\nT4=30\nT5=10\nT6=5\nT7=10\nT8=5\nLogFileExt=*.log\nLogDir=./hsms\nLogRetentionDay=30\nLogRotationHour=1\n' >exp.gem
same "new: .gem" exp.gem vorn/app/gem/.gem
{
  printf '%s\n' "1 Clock A SV Equipment's internal clock" "2 AlarmSet L SV List of alarms in UNSAFE state" \
    "3 ControlState U1 SV Current control state" "4 EventsEnabled L SV List of events enabled for reporting" \
    "5 ProcessState U1 SV Current processing state" "6 PreviousProcessState U1 SV Previous processing state" \
    "7 AlarmEnabled U1 SV List of alarms enabled for reporting" \
    "8 SpoolCountActual U2 SV Actual number of spools in the system" \
    "9 SpoolCountTotal U2 SV Total number of spools in the system" \
    "10 SpoolFullTime A SV Time when the last spool was full" "11 MDLN A SV Machine Design Level Number" \
    "12 SOFTREV A SV Software Revision" "13 SpoolStartTime U2 SV Time when the first spool was started" \
    "14 SpoolStatus U2 SV Status of the current spool" "15 SpoolFull U1 SV Indicates if the current spool is full" \
    "16 PreviousControlState U1 SV Previous control state" "17 CommState U1 SV Communicating State" \
    "18 PreviousCommState U1 SV Previous communicating state"
} >exp.sv
same "new: .sv" exp.sv vorn/app/gem/.sv
{
  printf '%s\n' "1 ALCD B DVVAL Alarm Code" "2 ALARMID U2 DVVAL Current alarm identification" \
    "3 CHANGEDECID L DVVAL Collection Event ID" "4 EVENTLIMIT U2 DVVAL Event Limit" \
    "5 LIMITVARIABLE U2 DVVAL Limit Variable" "6 OPERATORCOMMAND U1 DVVAL Operator Command" \
    "7 PPCHANGENAME A DVVAL Process Program Change Name" "8 PPCHANGESTATUS U1 DVVAL Process Program Change Status" \
    "9 PPERROR A DVVAL Process Program Error" "10 TRANSITIONTYPE B DVVAL Transition Type" "11 PORTID U1 DVVAL Port ID"
} >exp.dvv
same "new: .dvv" exp.dvv vorn/app/gem/.dvv
printf '%s \n' "1 Clock = 1" "2 Control State = 3,16,1" "3 ECID = 3" "4 Alarm = 1" "5 Limit = 2,1,5" \
  "6 PPChange = 7,8" "7 Material In-Out = 11" "8 Spool = 8,9,15,14,10,13" "9 Process State = 5,6" >exp.rid
same "new: .rid" exp.rid vorn/app/gem/.rid

# ---- first push of the scaffold, then an unchanged push --------------------------------------------
"$vorn" push >out.push1 2>&1
check "push: repo found" has_line out.push1 "repo found : line1 ($tmp/work/vorn)"
check "push: [PUSH] line" has_line out.push1 "[PUSH] $store"
check "push: store made" test -f "$store"
"$vorn" push >out.push2 2>&1
check "unchanged push: [NO CHANGE] " has_line out.push2 "[NO CHANGE] "
check "unchanged push: [PUSH] line" has_line out.push2 "[PUSH] $store"

# ---- the fixture project -----------------------------------------------------------------------------
cp -r "$fixtures/project/." vorn/
"$vorn" push >out.push3 2>&1
check "fixture push: [PUSH] line" has_line out.push3 "[PUSH] $store"
"$dump" "$store" >dump.1 2>&1
cut -f1 dump.1 | uniq >buckets.1
# (vorn-kvdump prints values only, so the empty bucket of app/.enum does not show.)
printf '%s\n' '\app\.rule' '\app\boot.js' '\app\enum' '\app\gem\.al' '\app\gem\.ce' \
  '\app\gem\.dvv' '\app\gem\.ecv' '\app\gem\.gem' '\app\gem\.sv' '\app\states.enum' '\grp\a.msg' '\grp\b.MSG' \
  '\line1.vorn.md' '\model\equip.model' '\sub\deep\x.vsml' >exp.buckets
same "fixture push: the buckets" exp.buckets buckets.1
tab=$'\t'
bom=$'\xEF\xBB\xBF'
for line in \
  "\\app\\boot.js${tab}\\app\\boot.js${tab}${bom}function boot() {\\x0D\\x0A\\x09return 1;\\x0D\\x0A}\\x0D\\x0A" \
  "\\app\\.rule${tab}\\app\\.rule${tab}rule1   when a > 1   property:  unit  C \\x0A" \
  "\\app\\enum${tab}rovadize${tab}Idle:0 Run:1 Running:2 Completed:3" \
  "\\app\\gem\\.gem${tab}\\app\\gem\\.gem${tab}Mode=passive\\x0AListen=0.0.0.0:5000\\x0A" \
  "\\app\\states.enum${tab}MODE${tab}Manual:0 Auto:1 Remote:2" \
  "\\app\\states.enum${tab}SPACED${tab}A:1 B:2" \
  "\\grp\\a.msg${tab}S1F1${tab}W L,0" \
  "\\grp\\a.msg${tab}S1F2${tab}L,2 <A>" \
  "\\grp\\a.msg${tab}S1F3${tab}W" \
  "\\grp\\a.msg${tab}S1F4${tab}W L,1" \
  "\\grp\\a.msg${tab}S2F1${tab}W \\xFF\\xFE bytes" \
  "\\grp\\b.MSG${tab}S6F11${tab}W L,3" \
  "\\model\\equip.model${tab}temp${tab}F4 0.0 property:unit=C" \
  "\\model\\equip.model${tab}size${tab}U2" \
  "\\sub\\deep\\x.vsml${tab}\\sub\\deep\\x.vsml${tab}send S1F1\\x0A"; do
  check "fixture push: $(printf '%s' "$line" | cut -c1-60)" has_line dump.1 "$line"
done
check "fixture push: states.enum keeps the mark in its first key" \
  test "$(grep -F '\app\states.enum' dump.1 | cut -f2 | grep -c 'STATE')" = "1"
check "fixture push: x.JS is not stored" test -z "$(grep -F 'x.JS' dump.1 | grep -v '^\\line1.vorn.md')"

# ---- a second push after an edit: change lines and the history entry --------------------------------
cp vorn/line1.vorn.md marker.before
printf 'send S1F3\n' >vorn/sub/deep/x.vsml
sed -i 's/^S1F2\tL,2  <A>\r$/S1F2 L,3\r/' vorn/grp/a.msg
"$vorn" push >out.push4 2>&1
check "edit push: [MODIFIED] line" has_line out.push4 "[MODIFIED] file:grp/a.msg key:S1F2 old:L,2 <A> new:L,3"
check "edit push: [ADDED] line" has_line out.push4 "$(printf '[ADDED] file:grp/a.msg key:\xEF\xBB\xBFS1F1 value:W L,0')"
check "edit push: [DELETED] line" has_line out.push4 "[DELETED] file:grp/a.msg key:S1F1 value:W L,0"
check "edit push: [CHANGELOG] line" has_line out.push4 "[CHANGELOG] 6 changes recorded in line1.vorn.md"
{
  printf '# Change History - DATE\n\n'
  printf '## Added (count:3)\n\n- `app/x.JS`\n- `grp/b.MSG`\n- `grp/a.msg`\n  - \xEF\xBB\xBFS1F1: `W L,0`\n\n'
  printf '## Modified (count:2)\n\n- `sub/deep/x.vsml`\n  ```diff\n  - send S1F1\n  + send S1F3\n  ```\n'
  printf -- '- `grp/a.msg`\n  - S1F2: `L,2 <A>` \xE2\x86\x92 `L,3`\n\n'
  printf '## Deleted (count:1)\n\n- `grp/a.msg`\n  - S1F1: `W L,0`\n\n'
  printf '## Change Summary\n\n- Added: 3 files\n- Modified: 2 files\n- Deleted: 1 files\n- Total changes: 6 files\n\n'
  printf -- '---\n\n'
  cat marker.before
} >exp.history
sed '1s/^# Change History - [0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/# Change History - DATE/' \
  vorn/line1.vorn.md >out.history
same "edit push: the history entry" exp.history out.history
"$dump" "$store" >dump.2
marker_value=$(grep -F '\line1.vorn.md' dump.2 | cut -f3)
check "edit push: the stored marker holds the new entry" \
  test "${marker_value#*'\x0A\x0A## Added (count:3)\x0A\x0A- `app/x.JS`\x0A- `grp/b.MSG`'}" != "$marker_value"

# ---- a push that fails on a repeated key keeps the store --------------------------------------------
sum_before=$(sha256sum "$store" | cut -d' ' -f1)
cp vorn/line1.vorn.md marker.before
cp "$fixtures/duplicate.msg" vorn/grp/dup.msg
printf 'changed\n' >vorn/app/boot.js
"$vorn" push >out.dup 2>&1
check "duplicate: the Part's error line" has_line out.dup "[LINE:3] NOT ALLOW DUPLICATED : S1F1"
check "duplicate: the command's error" has_line out.dup \
  "push stopped, the repository store is unchanged: $tmp/work/vorn/grp/dup.msg: [LINE:3] NOT ALLOW DUPLICATED : S1F1"
check "duplicate: no [PUSH] line" test -z "$(grep -F '[PUSH]' out.dup)"
check "duplicate: store unchanged" test "$(sha256sum "$store" | cut -d' ' -f1)" = "$sum_before"
"$dump" "$store" >dump.3 2>&1
same "duplicate: store still readable, same content" dump.2 dump.3
same "duplicate: marker unchanged" marker.before vorn/line1.vorn.md
check "duplicate: no new store left" test ! -e "$store.new"
rm vorn/grp/dup.msg

# ---- bad input ---------------------------------------------------------------------------------------
# A link loop among the project files.
ln -s loop.js vorn/app/loop.js
"$vorn" push >out.loop 2>&1
check "link loop: error names the file" has_line out.loop \
  "push stopped, the repository store is unchanged: open $tmp/work/vorn/app/loop.js: Too many levels of symbolic links"
check "link loop: store unchanged" test "$(sha256sum "$store" | cut -d' ' -f1)" = "$sum_before"
rm vorn/app/loop.js
# A folder link loop is not followed.
ln -s .. vorn/app/up
"$vorn" push >out.uplink 2>&1
check "folder link: push goes through" has_line out.uplink "[PUSH] $store"
rm vorn/app/up

# Names that leave their folder.
for name in ../x /abs 'a b' a.b; do
  "$vorn" new "$name" >out.badname 2>&1
  check "new refuses '$name'" has_line out.badname "invalid name :$name"
  "$vorn" push "$name" >out.badname 2>&1
  check "push refuses '$name'" has_line out.badname "invalid name :$name"
done
check "bad names: nothing outside" test ! -e "$tmp/x" -a ! -e /abs

# Two markers; no marker.
mkdir -p two && cd two || exit 1
mkdir -p p1/app p2/app && : >p1/app/boot.js && : >p2/app/boot.js && : >p1/one.vorn.md && : >p2/two.vorn.md
"$vorn" push >out 2>&1
printf 'repo found : one (%s)\nrepo found : two (%s)\nmultiple repo found\n' "$PWD/p1" "$PWD/p2" >exp
same "two markers: both found, then the error" exp out
check "two markers: no store" test ! -e "$data/repo/one" -a ! -e "$data/repo/two"
cd .. && mkdir -p none && cd none || exit 1
"$vorn" push >out 2>&1
check "no marker: nothing printed" test ! -s out
cd "$tmp/work" || exit 1

# Unreadable sub-folder (as an unprivileged user when running as root).
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  u=$tmp/user && mkdir -p "$u/home" "$u/work" && cp -r "$tmp/work/vorn" "$u/work/"
  mkdir -p "$u/work/vorn/locked/inner"
  [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$u" && chmod 755 "$tmp"
  chmod 000 "$u/work/vorn/locked"
  (cd "$u/work" && HOME=$u/home "${as_user[@]}" "$vorn" push) >out.locked 2>&1
  check "unreadable folder: error names it" has_line out.locked \
    "push stopped, the repository store is unchanged: open $u/work/vorn/locked: Permission denied"
  check "unreadable folder: no store" test ! -e "$u/home/APPDATA/Local/vorn/repo/line1/.pd"
  chmod 755 "$u/work/vorn/locked"
else
  echo "skip unreadable folder: no way to drop root"
fi

# "push <folder> --debug" pushes that folder's repository without a scaffold.
mkdir -p elsewhere/p/app && : >elsewhere/p/app/boot.js && : >elsewhere/p/other.vorn.md
(cd none && "$vorn" push "$tmp/work/elsewhere" --debug) >out.debug 2>&1
check "--debug: pushed" has_line out.debug "[PUSH] $data/repo/other/.pd"
check "--debug: no scaffold" test ! -e none/vorn

finish
