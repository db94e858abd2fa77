#!/usr/bin/env bash
# "vorn save": the package archive as GNU tar and Debian python3's tarfile read it, unpacking by
# tar and by the program's own unpacker (vorn-pkg), the save command's failures, and archives that
# the unpacker must refuse without writing anything.
set -uo pipefail

bin=${VORN_BIN_DIR:?VORN_BIN_DIR not set}
vorn=$bin/vorn
pkgtool=$bin/vorn-pkg
py=/usr/bin/python3
. "$(dirname "${BASH_SOURCE[0]}")/repo_support.sh"
cd "$tmp" || exit 1
umask 022

data=$HOME/APPDATA/Local/vorn
archive=$data/pkg/p1.pkg

# ---- a package folder ----------------------------------------------------------------------------
mkdir -p src/sub/deep src/empty
printf 'library bytes' >src/a.dll
chmod 0755 src/a.dll
printf 'text\n' >src/sub/b.txt
chmod 0640 src/sub/b.txt
head -c 70000 /dev/urandom >src/sub/deep/data.bin
chmod 0600 src/sub/deep/data.bin
printf 'readonly' >src/ro.dll
chmod 0444 src/ro.dll

"$vorn" save p1 --path src >out.save 2>err.save
check "save answers the archive path" test "$(cat out.save)" = "[CREATED][PACKAGE] $archive"
check "save writes the archive" test -f "$archive"

# GNU tar lists exactly the files, with the leading "/" and their modes.
tar -tvzf "$archive" 2>/dev/null | awk '{print $1, $3, $6}' >out.tar
cat >exp.tar <<EOT
-rwxr-xr-x 13 /a.dll
-r--r--r-- 8 /ro.dll
-rw-r----- 5 /sub/b.txt
-rw------- 70000 /sub/deep/data.bin
EOT
if cmp -s exp.tar out.tar; then pass "tar lists the entries"; else fail "tar lists the entries"; diff exp.tar out.tar; fi

# python3's tarfile reads the same entries: gzip, ustar headers, regular files, whole-second times.
if "$py" - "$archive" src <<'EOP'; then pass "python tarfile reads the archive"; else fail "python tarfile reads the archive"; fi
import gzip, os, sys, tarfile
path, src = sys.argv[1], sys.argv[2]
raw = gzip.open(path).read()
assert raw[257:263] == b"ustar\x00", raw[257:265]
with tarfile.open(path, "r:gz") as t:
    members = t.getmembers()
    names = [m.name for m in members]
    assert names == ["/a.dll", "/ro.dll", "/sub/b.txt", "/sub/deep/data.bin"], names
    for m in members:
        assert m.isreg(), m.name
        st = os.lstat(os.path.join(src, m.name.lstrip("/")))
        assert m.mode == st.st_mode & 0o7777, (m.name, oct(m.mode))
        assert m.size == st.st_size, m.name
        assert m.mtime == int(st.st_mtime), m.name
        assert t.extractfile(m).read() == open(os.path.join(src, m.name.lstrip("/")), "rb").read(), m.name
EOP

# Unpacking restores the files and their modes, with GNU tar and with the program's unpacker.
compare() { # compare FOLDER: the files of src with their modes and bytes
  local f ok=0
  for f in a.dll ro.dll sub/b.txt sub/deep/data.bin; do
    cmp -s "src/$f" "$1/$f" || { echo "  differs: $f"; ok=1; }
    [ "$(stat -c %a "src/$f")" = "$(stat -c %a "$1/$f")" ] || { echo "  mode: $f"; ok=1; }
  done
  [ ! -e "$1/empty" ] || { echo "  folder entry for empty"; ok=1; }
  return $ok
}
mkdir -p by-tar
tar -xzf "$archive" -C by-tar 2>/dev/null
check "tar unpacks files and modes" compare by-tar
"$pkgtool" extract "$archive" by-vorn >out.extract 2>err.extract
check "vorn-pkg unpacks files and modes" compare by-vorn
# Unpacking again over the read-only file replaces it.
printf 'changed' >by-vorn/a.dll
printf 'kept' >by-vorn/other.txt
check "unpacking again succeeds" "$pkgtool" extract "$archive" by-vorn
check "unpacking again restores the file" cmp -s src/a.dll by-vorn/a.dll
check "unpacking keeps other files" test "$(cat by-vorn/other.txt)" = kept

# ---- the save command's failures and replacement -------------------------------------------------
mkdir -p nolib && printf 'x' >nolib/a.DLL && mkdir nolib/b.dll
"$vorn" save p2 --path nolib >out.nolib 2>&1
check "a folder without a library is refused" grep -qx '\[DLL\]Not exists : \*\.dll' out.nolib
check "no archive without a library" test ! -e "$data/pkg/p2.pkg"
"$vorn" save ../escape --path src >out.escape 2>&1
check "a name with a separator is refused" grep -qx 'invalid name :../escape' out.escape
check "nothing written outside the package folder" test ! -e "$data/escape.pkg"
"$vorn" save p1 --path missing >out.missing 2>&1
check "a missing folder fails" grep -q 'No such file or directory' out.missing
(cd src && "$vorn" save p1 >../out.cwd 2>&1)
check "without --path the working folder is packed" test "$(cat out.cwd)" = "[CREATED][PACKAGE] $archive"
check "the working folder's archive lists its files" test "$(tar -tzf "$archive" 2>/dev/null | wc -l)" = 4
rm -rf src/logs
printf 'replaced.dll' >src/sub/new.dll
"$vorn" save p1 --path src >/dev/null 2>&1
check "save replaces an older archive" test "$(tar -tzf "$archive" 2>/dev/null | grep -c new.dll)" = 1
check "the package folder is not world-writable" test "$(( 0$(stat -c %a "$data/pkg") & 02 ))" = 0

# The archive is on disk before it takes its name: its new file is synced before the rename.
if command -v strace >/dev/null && strace -f -o /dev/null -e trace=write true 2>/dev/null; then
  strace -f -o trace.sync -e trace=openat,fsync,rename,renameat,renameat2 "$vorn" save p1 --path src >/dev/null 2>&1
  check "the archive is synced before it is renamed into place" awk '
    /openat\(.*\.tmp", O_WRONLY/ { n = split($0, part, "= "); fd = part[n] }
    fd != "" && index($0, "fsync(" fd ")") { synced = 1 }
    /rename.*\.tmp".*p1\.pkg"/ { renamed = 1; ok = synced }
    END { exit !(renamed && ok) }' trace.sync
fi

# A packing that fails half-way (a socket after a file already packed) gives up its unfinished
# archive without writing into the descriptor it has closed: by then another task of the process may
# hold that number for a file of its own, which would take the archive's bytes.
if command -v strace >/dev/null && strace -f -o /dev/null -e trace=write true 2>/dev/null; then
  mkdir -p halfway && printf 'x' >halfway/a.dll
  "$py" -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' halfway/z.sock
  strace -f -o trace.halfway -e trace=write "$vorn" save p3 --path halfway >out.halfway 2>&1
  check "a packing that fails names the socket" grep -q 'z.sock: a socket cannot be archived' out.halfway
  check "no archive after a failed packing" test ! -e "$data/pkg/p3.pkg"
  if grep -q EBADF trace.halfway; then
    fail "a failed packing writes into no closed descriptor"
    grep EBADF trace.halfway
  else
    pass "a failed packing writes into no closed descriptor"
  fi
fi

# ---- archives the unpacker refuses ---------------------------------------------------------------
mkdir -p bad
"$py" - bad <<'EOP'
import io, os, sys, tarfile
out = sys.argv[1]
def make(name, entries, fmt=tarfile.GNU_FORMAT):
    with tarfile.open(os.path.join(out, name), "w:gz", format=fmt) as t:
        for e in entries:
            ti = tarfile.TarInfo(e["name"])
            ti.type = e.get("type", tarfile.REGTYPE)
            ti.mode = e.get("mode", 0o644)
            ti.linkname = e.get("link", "")
            data = e.get("data", b"")
            ti.size = len(data) if ti.type == tarfile.REGTYPE else 0
            t.addfile(ti, io.BytesIO(data) if ti.type == tarfile.REGTYPE else None)
good = {"name": "/good.dll", "data": b"good"}
make("dotdot.pkg", [good, {"name": "../evil.dll", "data": b"evil"}])
make("backslash.pkg", [good, {"name": "..\\evil.dll", "data": b"evil"}])
make("deep.pkg", [good, {"name": "sub/../../evil.dll", "data": b"evil"}])
make("drive.pkg", [good, {"name": "C:\\evil.dll", "data": b"evil"}])
make("dir.pkg", [good, {"name": "../evil", "type": tarfile.DIRTYPE}])
make("symlink.pkg", [good, {"name": "/link.dll", "type": tarfile.SYMTYPE, "link": "/etc/passwd"},
                     {"name": "/setuid.dll", "data": b"s", "mode": 0o4755}])
make("pax.pkg", [{"name": "/" + "n" * 150 + "/long.dll", "data": b"long"}], fmt=tarfile.PAX_FORMAT)
with open(os.path.join(out, "symlink.pkg"), "rb") as f:
    whole = f.read()
open(os.path.join(out, "truncated.pkg"), "wb").write(whole[: len(whole) // 2])
damaged = bytearray(whole)
damaged[len(damaged) // 2] ^= 0x5A
open(os.path.join(out, "damaged.pkg"), "wb").write(bytes(damaged))
open(os.path.join(out, "notgzip.pkg"), "wb").write(b"plain text, no archive\n" * 10)
with tarfile.open(os.path.join(out, "plain.pkg"), "w", format=tarfile.USTAR_FORMAT) as t:
    ti = tarfile.TarInfo("/a.dll"); ti.size = 1; t.addfile(ti, io.BytesIO(b"a"))
EOP
for case in dotdot backslash deep drive dir truncated damaged notgzip plain; do
  rm -rf dest evil evil.dll
  "$pkgtool" extract "bad/$case.pkg" dest >"out.$case" 2>"err.$case"
  rc=$?
  if [ "$rc" -eq 1 ] && [ ! -e dest ] && [ ! -e evil.dll ] && [ ! -e evil ] && [ -s "err.$case" ]; then
    pass "refused: $case"
  else
    fail "refused: $case (status $rc)"
    cat "err.$case"
  fi
done
check "the refusal names the entry" grep -q '"../evil.dll"' err.dotdot
check "the refusal names the backslash entry" grep -qF '"..\evil.dll"' err.backslash

rm -rf dest
"$pkgtool" extract bad/symlink.pkg dest >out.symlink 2>err.symlink
check "a link entry is printed as 50 and skipped" test "$(cat out.symlink)" = 50
check "no link is made" test ! -L dest/link.dll -a ! -e dest/link.dll
check "other entries of that archive are unpacked" test "$(cat dest/good.dll)" = good
check "entry modes keep only the permission bits" test "$(stat -c %a dest/setuid.dll)" = 755
"$pkgtool" extract bad/pax.pkg dest >/dev/null 2>&1
check "long pax names are read" test "$(cat "dest/$(printf 'n%.0s' $(seq 150))/long.dll")" = long

finish
