#!/usr/bin/env bash
# vorn pull end to end: a pushed project pulled into a fresh scaffold and pushed again without change,
# whole files compared with cmp, the column layouts of line and enum files, the .NET project entries
# and messages.cs compiled by mcs and run by mono (constant values with quotes and backslashes equal
# to the words, constants named after C# keywords), and bad input: crafted names that leave the
# folder, a project file without "</ItemGroup>", an unreadable marker, no repository, a working folder
# that is gone.
set -uo pipefail

bin=${VORN_BIN_DIR:?VORN_BIN_DIR not set}
src=${VORN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fixtures=$src/tests/fixtures/pull
vorn=$bin/vorn
load=$bin/vorn-kvload
. "$(dirname "${BASH_SOURCE[0]}")/repo_support.sh"

# The files of a folder tree, one relative path a line.
tree() { (cd "$1" && find . -type f | LC_ALL=C sort); }

# ---- a project pushed, then pulled into a fresh scaffold ---------------------------------------------
mkdir -p "$tmp/a" && cd "$tmp/a" || exit 1
"$vorn" new line1 >/dev/null 2>&1
cp -r "$fixtures/project/." vorn/
mkdir -p 'vorn/q"x'
printf '%s\n' 'a"b W' 'c\d W' '"\\" W' 'é"\ W' >'vorn/q"x/q.msg'
printf 'e\001f W\n' >>'vorn/q"x/q.msg'
mkdir -p vorn/class
printf '%s\n' 'class W' 'object W' '__arglist W' >vorn/class/k.msg
"$vorn" push >out.push 2>&1
check "push: [PUSH] line" has_line out.push "[PUSH] $store"

mkdir -p "$tmp/b" && cd "$tmp/b" || exit 1
"$vorn" pull line1 >out.pull 2>&1
check "pull: [PULL] line" has_line out.pull "$(printf '[PULL] %-30s' "$tmp/b/vorn")"
check "pull: [CREATED] line of a whole file" has_line out.pull "$(printf '[CREATED] %-30s' "$tmp/b/vorn/app/boot.js")"
check "pull: no .NET project" has_line out.pull "[NOT FOUND]$tmp/b/vorn"
tree "$tmp/a/vorn" >files.a
tree "$tmp/b/vorn" >files.b
same "pull: the same files" files.a files.b
while read -r f; do
  case $f in
    *.msg | *.model | ./app/states.enum) ;;
    *) same "pull: cmp $f" "$tmp/a/vorn/$f" "$tmp/b/vorn/$f" ;;
  esac
done <files.a

{
  printf '%-30s %-20s %-30s\n' S1F1 W L,0
  printf '%-30s %-20s %-30s%-30s\n' S1F2 L,2 '<A>' '<B>'
  printf '%-30s\n' S1F3
  printf '%-30s %-20s %-30s%-30s%-30s%-30s%-30s\n' S2F41 W L,2 '<A' '"START">' '<A' '"C:\\tmp\\x">'
  printf '%-30s %-20s %-30s %-30s\n' S6F11 W a_definition_word_of_thirty_ch L,3
  printf '%-30s %-20s %-30s\n' S6F12 a_first_word_longer_than_20 B
} >exp.a.msg
same "pull: grp/a.msg in the .msg columns" exp.a.msg vorn/grp/a.msg
{
  printf '%-30s %-20s %-30s\n' S1F13 W L,0
  printf '\303\251t\303\251%27s %-20s \n' '' W  # three characters, five bytes
} >exp.b.msg
same "pull: grp/b.msg pads by characters" exp.b.msg vorn/grp/b.msg
{
  printf '%-50s %-50s %-50s %-50s\n' name A a_word_of_fifty_characters_exactly_in_a_model_file x
  printf '%-50s %-50s \n' size U2
  printf '%-50s %-50s %-50s%-50s\n' temp F4 0.0 property:unit=C
} >exp.model
same "pull: model/equip.model in the 50 columns" exp.model vorn/model/equip.model
{
  printf '%-50s  %-30s %-30s %-30s\n' MODE Manual:0 Auto:1 Remote:2
  printf '%-50s  %-30s %-30s\n' SPACED A:1 B:2
} >exp.enum
same "pull: app/states.enum in the enum columns" exp.enum vorn/app/states.enum
check "pull: the built-in enum is not written" test ! -e vorn/app/enum

"$vorn" push >out.push2 2>&1
check "push after pull: [NO CHANGE] " has_line out.push2 "[NO CHANGE] "

# ---- the .NET project of the working folder ------------------------------------------------------
mkdir -p "$tmp/c" && cd "$tmp/c" || exit 1
"$vorn" new line1 >/dev/null 2>&1
printf '<Project Sdk="Microsoft.NET.Sdk">\r\n  <ItemGroup>\r\n    <Content Include="vorn\\app\\boot.js" />\r\n  </ItemGroup>\r\n</Project>\r\n' >app.csproj
printf 'not the first\n' >b.csproj
"$vorn" pull >out.pull 2>&1
check "dotnet: messages.cs written" test -s vorn/messages.cs
check "dotnet: [ADDED][CSPROJ] line" has_line out.pull "[ADDED][CSPROJ] Files added to app.csproj"
{
  printf '<Project Sdk="Microsoft.NET.Sdk">\r\n  <ItemGroup>\r\n    <Content Include="vorn\\app\\boot.js" />\r\n  \n'
  (cd vorn && find . -type f ! -name messages.cs | LC_ALL=C sort) | sed 's|^\./||' | while read -r f; do
    [ "$f" = app/boot.js ] && continue
    p=$(printf '%s' "vorn/$f" | sed 's/"/\&quot;/g; s|/|\\|g')
    printf '    <Content Include="%s" />\n' "$p"
  done
  printf '    <Compile Include="vorn\\messages.cs" />\n</ItemGroup>\r\n</Project>\r\n'
} >exp.csproj
same "dotnet: one entry per file, before the last </ItemGroup>" exp.csproj app.csproj
check "dotnet: only the first project file" test "$(cat b.csproj)" = "not the first"
cp app.csproj csproj.1
cp vorn/messages.cs messages.1
"$vorn" pull line1 >out.pull2 2>&1  # with the name: the scaffold's own project update runs first
same "dotnet: a second pull adds nothing" csproj.1 app.csproj
same "dotnet: a second pull writes the same messages.cs" messages.1 vorn/messages.cs
check "dotnet: messages.cs has the class of the folder grp" grep -qxF '    public static class Grp' vorn/messages.cs

if command -v mcs >/dev/null && command -v mono >/dev/null; then
  cat >show.cs <<'EOF'
using System;
using System.Reflection;
using System.Text;
class Show {
  static void Main() {
    foreach (Type t in Assembly.GetExecutingAssembly().GetTypes()) {
      if (t.Namespace != "vornix") continue;
      foreach (FieldInfo f in t.GetFields()) {
        byte[] b = Encoding.UTF8.GetBytes((string)f.GetValue(null));
        Console.Write(t.Name + "." + f.Name + " " + BitConverter.ToString(b).Replace("-", "").ToLowerInvariant() + "\n");
      }
    }
  }
}
EOF
  check "dotnet: mcs compiles messages.cs" mcs -nologo -target:library -out:messages.dll vorn/messages.cs
  if mcs -nologo -out:show.exe show.cs vorn/messages.cs >mcs.out 2>&1; then
    mono show.exe | LC_ALL=C sort >values.out
    hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
    {
      printf 'Grp.S1F1 %s\n' "$(hex grp.S1F1)"
      printf 'Grp.S2F41 %s\n' "$(hex grp.S2F41)"
      printf 'Class.class %s\n' "$(hex class.class)"
      printf 'Class.object %s\n' "$(hex class.object)"
      printf 'Class.__arglist %s\n' "$(hex class.__arglist)"
      printf 'Q_X.____ %s\n' "$(hex 'q"x."\\"')"
      printf 'Q_X.___ %s\n' "$(hex 'q"x.é"\')"
      printf 'Q_X.a_b %s\n' "$(hex 'q"x.a"b')"
      printf 'Q_X.c_d %s\n' "$(hex 'q"x.c\d')"
      printf 'Q_X.e_f %s\n' "$(hex "$(printf 'q"x.e\001f')")"
    } | LC_ALL=C sort >values.exp
    check "dotnet: the constants hold the words exactly" \
      test -z "$(LC_ALL=C comm -23 values.exp values.out)"
  else
    fail "dotnet: mcs compiles a program with messages.cs"
    cat mcs.out
  fi
else
  fail "dotnet: mcs and mono are installed (scripts/install-deps.sh)"
fi

# ---- bad input ---------------------------------------------------------------------------------------
# Names that leave the project folder: refused before anything is written.
cd "$tmp/b" || exit 1
"$load" --value 'W L,0' "$store" '\..\..\evil.msg' 1 >/dev/null
"$load" --value 'escaped' "$store" '\..\..\evil.js' 1 >/dev/null
touch -d '2000-01-01' "$tmp/stamp"
find vorn -exec touch -d '2000-01-01' {} +
"$vorn" pull >out.evil 2>&1
check "crafted: the error names the entry" has_line out.evil \
  '\..\..\evil.msg: a stored name that leaves the project folder is refused'
check "crafted: nothing written in the project" test -z "$(find vorn -newer "$tmp/stamp")"
check "crafted: nothing written outside" test ! -e "$tmp/evil.msg" -a ! -e "$tmp/evil.js" -a ! -e "$tmp/b/evil.msg"
check "crafted: no [PULL] line" test -z "$(grep -F '[PULL]' out.evil)"
# A stored entry whose key is not its bucket's name is no whole file: with the line-file entry gone
# (the push rebuilds the store), the pull goes through and writes no evil.js anywhere.
(cd "$tmp/a" && "$vorn" push >/dev/null 2>&1)
"$load" --value 'escaped' "$store" '\app\evil.js' 1 >/dev/null
"$vorn" pull >out.key 2>&1
check "key not the bucket name: pull goes through" has_line out.key "$(printf '[PULL] %-30s' "$tmp/b/vorn")"
check "key not the bucket name: not written" test -z "$(find "$tmp" -name 'evil.js' -o -name 'k00000000')"
(cd "$tmp/a" && "$vorn" push >/dev/null 2>&1)

# A project file without "</ItemGroup>" gets no entries; messages.cs is written all the same.
mkdir -p "$tmp/d" && cd "$tmp/d" || exit 1
printf '<Project Sdk="Microsoft.NET.Sdk">\n</Project>\n' >app.csproj
cp app.csproj csproj.0
"$vorn" pull line1 >out.pull 2>&1
same "no </ItemGroup>: project file unchanged" csproj.0 app.csproj
check "no </ItemGroup>: messages.cs written" test -s vorn/messages.cs

# An unreadable marker is replaced by the stored one (as an unprivileged user when running as root).
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if [ "$(id -u)" -ne 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  u=$tmp/user && mkdir -p "$u/home/APPDATA/Local" "$u/work"
  cp -r "$data" "$u/home/APPDATA/Local/" && cp -r "$tmp/b/vorn" "$u/work/"
  [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$u" && chmod 755 "$tmp"
  chmod 000 "$u/work/vorn/line1.vorn.md"
  (cd "$u/work" && HOME=$u/home "${as_user[@]}" "$vorn" pull) >out.marker 2>&1
  check "unreadable marker: pull goes through" has_line out.marker "$(printf '[PULL] %-30s' "$u/work/vorn")"
  check "unreadable marker: replaced by the stored one" cmp -s "$tmp/a/vorn/line1.vorn.md" "$u/work/vorn/line1.vorn.md"
  check "unreadable marker: readable by its user" "${as_user[@]}" test -r "$u/work/vorn/line1.vorn.md"
  # Made anew for its owner (0600 of 0644, under the mask of the test's process): the group and
  # others get no permission the unreadable file did not give them.
  check "unreadable marker: mode 0600" test "$(stat -c %a "$u/work/vorn/line1.vorn.md")" = "$(printf '%o' $((0600 & ~0$(umask))))"
else
  echo "skip unreadable marker: no way to drop root"
fi

# No repository below the working folder; a working folder that is gone.
mkdir -p "$tmp/none" && cd "$tmp/none" || exit 1
"$vorn" pull >out 2>&1
check "no repository: Not exists" has_line out "Not exists : "
mkdir -p "$tmp/gone" && cd "$tmp/gone" && rmdir "$tmp/gone"
"$vorn" pull >"$tmp/out.gone" 2>&1
rc=$?
cd "$tmp" || exit 1
check "gone working folder: the command's error" grep -q '^Failed to get current directory: ' out.gone
check "gone working folder: exit status 0" test "$rc" -eq 0

finish
