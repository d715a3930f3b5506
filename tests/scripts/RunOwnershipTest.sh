#!/usr/bin/env bash
# scripts/run refuses a build/ that belongs to someone else, before it touches anything, and gives
# advice that does not break the owner's next run. Each case runs the real script in a copy of its
# own folder layout with a build/ of a chosen owner. Needs root to choose owners; skipped otherwise.
set -uo pipefail
source_dir=$1
[[ $(id -u) -eq 0 ]] || { echo "needs root to give build/ another owner"; exit 77; }

# A user id with no account on this machine: a clone's owner need not be known by name.
stranger=$((61000 + $$ % 1000))
while getent passwd "$stranger" >/dev/null; do stranger=$((stranger + 1)); done

clone=$(mktemp -d)
trap 'rm -rf "$clone"' EXIT
chmod 755 "$clone"
mkdir "$clone/scripts" "$clone/build"
cp "$source_dir/scripts/run" "$clone/scripts/run"
# Anything past the ownership check would call these; they must not be reached.
for step in setup-deps; do
  printf '#!/bin/sh\necho "reached %s" >&2\nexit 99\n' "$step" >"$clone/scripts/$step"
  chmod +x "$clone/scripts/$step"
done

failures=0
# check <name> <build owner> <expected fragment> <forbidden fragment> <command...>
check() {
  local name=$1 owner=$2 expected=$3 forbidden=$4
  shift 4
  chown "$owner:$owner" "$clone/build"
  local output status
  output=$(cd / && env -u SUDO_UID -u SUDO_GID -u PKEXEC_UID DISPLAY=:0 "$@" "$clone/scripts/run" --no-sim 2>&1)
  status=$?
  if [[ $status -ne 1 || $output != *"$expected"* || ( -n $forbidden && $output == *"$forbidden"* ) ]]; then
    echo "FAIL $name: status $status, output:"
    echo "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Root in a user's clone: the tree is that user's, so root is sent to run it as them; taking it over
# (chown to root) would break the owner's next run.
check "root in another user's clone" "$stranger" "run scripts/run as uid $stranger" "chown -R root" env
# A user whose build/ a run as root left behind: it goes back to them.
check "user with a tree left by root" 0 "sudo chown -R uid$stranger: build" "" \
  setpriv --reuid="$stranger" --regid="$stranger" --clear-groups env

exit $((failures > 0))
