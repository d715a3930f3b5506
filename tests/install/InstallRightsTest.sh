#!/usr/bin/env bash
# cmake --install as root into a prefix of its own (no DESTDIR): the rights helper ends up root:stelvane
# 0750 with exactly the three capabilities, the group made as a system group where it was missing, also
# when installed again over itself; a member of the group can start it, an account outside it cannot
# (EACCES), and the program started by such an account says so and names the command that joins the
# group. The group is made in a copy of /etc mounted over /etc in a mount namespace of this test alone,
# so this machine's account files never change. Needs root; skipped otherwise.
set -uo pipefail
build=$1
[[ $(id -u) -eq 0 ]] || { echo "needs root to give the helper its group and capabilities"; exit 77; }
if [[ ${3:-} != --private-etc ]]; then
  exec unshare --mount --propagation private bash "$0" "$1" "$2" --private-etc
fi

etc=$(mktemp -d)
prefix=$(mktemp -d)
trap 'umount /etc 2>/dev/null; rm -rf "$etc" "$prefix"' EXIT
cp -a /etc/. "$etc"
mount --bind "$etc" /etc
# Nothing below may reach the machine's own /etc.
if [[ $(stat -c %d:%i /etc) != $(stat -c %d:%i "$etc") ]]; then
  echo "FAIL /etc is not the private copy; nothing was done"
  exit 1
fi
getent group stelvane >/dev/null && groupdel stelvane
# Only the helper's own mode may keep another account out.
chmod 755 "$prefix"
# An earlier install's helper, in bin/ for every account, goes.
mkdir "$prefix/bin"
cp "$build/ui/stelvane-rights" "$prefix/bin/stelvane-rights"
setcap cap_net_raw,cap_net_admin,cap_net_bind_service=ep "$prefix/bin/stelvane-rights"

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Twice: once making the group, once over the installed files with the group in place.
for round in "group missing" "installed again"; do
  output=$(cmake --install "$build" --prefix "$prefix" 2>&1)
  status=$?
  [[ $status -eq 0 ]] || fail "$round: the install ended with status $status"
  [[ $output != *"CMake Warning"* ]] || fail "$round: the install warned"
  [[ ! -e $prefix/bin/stelvane-rights ]] || fail "$round: the helper of an earlier install is still in bin/"
  [[ $output == *"sudo usermod -aG stelvane USER, then logs in again"* ]] ||
    fail "$round: the install does not say how to join the group"
  gid=$(getent group stelvane | cut -d: -f3)
  first_user_gid=$(awk '$1 == "GID_MIN" { print $2 }' /etc/login.defs)
  [[ -n $gid && $gid -lt ${first_user_gid:-1000} ]] || fail "$round: stelvane is no system group (gid '$gid')"
  helper=$(dirname "$(readlink -f "$prefix/bin/stelvane")")/stelvane-rights
  [[ $(stat -c '%U:%G %a' "$helper") == "root:stelvane 750" ]] ||
    fail "$round: the helper is $(stat -c '%U:%G %a' "$helper")"
  held=$(getcap "$helper")
  held=${held#"$helper "}
  [[ $held == *=ep && $(tr , '\n' <<<"${held%=ep}" | sort | paste -sd,) == cap_net_admin,cap_net_bind_service,cap_net_raw ]] ||
    fail "$round: the helper carries '$held'"
  if ((failures)); then
    echo "$output"
    break
  fi
done

# Another account: nobody, without groups, is refused by the kernel (env runs as nobody and says 126 for
# EACCES; setpriv's own exec would still pass the file permissions as root); the same account in the group
# starts it (the helper then ends for want of its window's socket).
outsider=$(setpriv --reuid=65534 --regid=65534 --clear-groups -- env "$helper" 2>&1 3<&-)
status=$?
[[ $status -eq 126 && $outsider == *"Permission denied"* ]] || fail "nobody without groups: $status '$outsider'"
member=$(setpriv --reuid=65534 --regid=65534 --groups="$gid" -- env "$helper" 2>&1 3<&-)
status=$?
[[ $status -ne 126 && $status -ne 127 && $member != *"Permission denied"* ]] ||
  fail "nobody in the group stelvane: $status '$member'"

# The installed program started by an account outside the group, as itself and through sudo: the line at
# start says that this account may not run the helper and how it joins the group. A member is served.
# Without a display the program ends right after that line.
join='join it with "sudo usermod -aG stelvane nobody", then log in again'
plain=$(setpriv --reuid=65534 --regid=65534 --clear-groups -- env -i PATH=/usr/bin:/bin "$prefix/bin/stelvane" 2>&1)
[[ $plain == *"the rights helper did not start: this account may not run $helper, "*"$join"* ]] ||
  fail "nobody without groups, started as itself: '$plain'"
echo "nobody outside the group is told: $(head -1 <<<"$plain")"
sudoed=$(env -i PATH=/usr/bin:/bin SUDO_USER=nobody SUDO_UID=65534 SUDO_GID=65534 "$prefix/bin/stelvane" 2>&1)
[[ $sudoed == *"now running as nobody"*"the rights helper did not start: this account may not run $helper, "*"$join"* ]] ||
  fail "nobody without groups, started through sudo: '$sudoed'"
member=$(setpriv --reuid=65534 --regid=65534 --groups="$gid" -- env -i PATH=/usr/bin:/bin "$prefix/bin/stelvane" 2>&1)
[[ $member != *"did not start"* && $member == *"no display"* ]] || fail "nobody in the group stelvane: '$member'"

exit $((failures > 0))
