#!/usr/bin/env bash
# cmake --install with --prefix and DESTDIR writes every file under DESTDIR/prefix and nothing anywhere
# else (every file the install creates or changes is traced), finishes without touching the rights
# helper's group or capabilities but names the commands, and the staged program, started through its
# link in bin/, takes for its own the folder that holds its web view module, its helper and its manuals.
set -uo pipefail
build=$1 probe=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
prefix=$work/prefix
mkdir "$work/session"

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Every path that a system call of the install created, wrote, removed, linked, renamed or changed.
# Paths of *at calls are joined to their folder's descriptor (-y); symlink targets are contents, not paths.
cd "$work"
DESTDIR=$stage strace -f -qq -y -o "$work/trace" -e status=successful \
  -e trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,chmod,fchmodat,chown,lchown,fchownat,truncate,utimes,utimensat,setxattr,lsetxattr,removexattr,lremovexattr,mknod,mknodat \
  cmake --install "$build" --prefix "$prefix" >"$work/output" 2>&1
status=$?
cd /
[[ $status -eq 0 ]] || fail "the install ended with status $status"
written=$(/usr/bin/python3 - "$work/trace" "$work" <<'EOF'
import re, sys, os
trace, cwd = sys.argv[1], sys.argv[2]
call = re.compile(r'^\d+\s+(\w+)\((.*)\)\s+=\s+\S+')
text = re.compile(r'(?:(\d+)<([^>]*)>|AT_FDCWD), "((?:[^"\\]|\\.)*)"|"((?:[^"\\]|\\.)*)"')
for line in open(trace):
    m = call.match(line)
    if not m:
        continue
    name, args = m.groups()
    if name.startswith('open') and not re.search(r'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC', args):
        continue
    paths = []
    for fd, folder, relative, plain in text.findall(args):
        path = relative or plain
        base = folder if fd else cwd
        paths.append(os.path.normpath(os.path.join(base, path)))
    if name.startswith('symlink'):
        paths = paths[1:]
    for path in paths:
        print(path)
EOF
)
[[ -n $written ]] || fail "the trace holds no written file"
# Within DESTDIR: the prefix and the folders that lead to it.
staged() { [[ $1 == "$stage$prefix"/* || ($1 == "$stage"* && "$stage$prefix/" == "$1/"*) ]]; }
while IFS= read -r path; do
  staged "$path" || [[ $path == "$build/install_manifest.txt" || $path == /dev/null ]] ||
    fail "written outside DESTDIR/prefix: $path"
done <<<"$written"
while IFS= read -r path; do
  staged "$path" || fail "in DESTDIR beside the prefix: $path"
done < <(find "$stage" -mindepth 1)
[[ ! -e $prefix ]] || fail "the install wrote to the prefix without DESTDIR"
# The manifest names each file as installed, without DESTDIR.
while IFS= read -r path; do
  [[ $path == "$prefix"/* && ( -e $stage$path || -L $stage$path ) ]] || fail "the manifest names $path"
done <"$build/install_manifest.txt"

# The layout: the program's folder holds all it finds beside itself; the data a session reads.
link=$stage$prefix/bin/stelvane
[[ -L $link && $(readlink "$link") != /* ]] || fail "bin/stelvane is no relative link"
program=$(readlink -f "$link")
folder=$(dirname "$program")
data=$stage$prefix/share/stelvane
for file in "$folder"/{stelvane,stelvane-rights,libstelvane_webview.so} \
  "$folder/doc/Operating Manual KORVA Stelvane_"{EN,DE,CN}.pdf "$data"/{pnio.dev,lang/de_DE.po,lang/en.po,lang/cn.po}; do
  [[ -f $file ]] || fail "not installed: $file"
done
[[ $(stat -c %a "$folder/stelvane-rights") == 750 ]] || fail "the helper is not 0750: $(stat -c %a "$folder/stelvane-rights")"
[[ $(stat -c %a "$folder/libstelvane_webview.so") == 644 ]] || fail "the module is not 0644"

# Staged, nothing may be given rights; the warning names the installed helper as it will be found.
helper="'$prefix/${folder#"$stage$prefix/"}/stelvane-rights'"
[[ -z $(getcap "$folder/stelvane-rights") ]] || fail "the staged helper carries capabilities"
for expected in "CMake Warning" "sudo groupadd -f --system stelvane" "sudo chown root:stelvane $helper" \
  "sudo chmod 0750 $helper" "sudo setcap cap_net_raw,cap_net_admin,cap_net_bind_service=ep $helper" \
  "sudo usermod -aG stelvane USER, then logs in again"; do
  grep -qF -- "$expected" "$work/output" || fail "the install's output lacks: $expected"
done

# The staged program itself, started through its link: the folder it takes for its own, as the toolkit
# gives it to the program (the probe plugin records it, then the program ends for want of a platform).
# A shell of its own reports the abort into the log.
bash -c 'cd "$1/session" && ulimit -c 0 &&
  env -i PATH=/usr/bin:/bin HOME="$1/session" QT_QPA_PLATFORM=offscreen STELVANE_PROBE_RECORD="$1/record" \
    "$2" -platformpluginpath "$3" -platform stvcapprobe; true' sh "$work" "$link" "$probe" >"$work/program" 2>&1
own=$(sed -n 's/^ProgramFolder:\t//p' "$work/record" 2>/dev/null)
[[ $own == "$folder" ]] || { fail "the program takes '$own' for its folder, not $folder"; cat "$work/program"; }

if ((failures)); then
  echo "--- install output"
  cat "$work/output"
fi
exit $((failures > 0))
