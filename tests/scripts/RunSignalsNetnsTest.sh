#!/usr/bin/env bash
# scripts/run, started the way sudo starts it (root, with SUDO_UID/SUDO_GID of another account), ends the
# window, its rights helper and the simulated sensor when it gets TERM, HUP or INT, and removes the
# sensor's namespace: nothing it started is left. The real script runs in a copy of the clone's layout
# holding what the build made (--no-build), owned by that account, on the offscreen platform. Needs root
# (the namespace, another account); skipped otherwise.
set -uo pipefail
source_dir=$1 binary_dir=$2
[[ $(id -u) -eq 0 ]] || { echo "needs root for the sensor's namespace and another account"; exit 77; }
for file in ui/stelvane ui/stelvane-rights sim/sensorsim pnio.dev; do
  [[ -e $binary_dir/$file ]] || { echo "FAIL: $binary_dir/$file is not built"; exit 1; }
done
technician=65534

clone=$(mktemp -d)
sessions=()
# Whatever a run left, however this test ends: each run is a session of its own, and its namespace is
# named after the script's process id, which is that session's id.
leave_nothing() {
  local sid pid
  for sid in "${sessions[@]}"; do
    for pid in $(in_session "$sid" | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
    ip netns delete "stv${sid}xruns" 2>/dev/null
  done
  rm -rf "$clone"
}
trap leave_nothing EXIT

# "pid name" of every process in session $1 that runs (a zombie has ended).
in_session() {
  local file line fields name
  for file in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$file" || continue
    read -ra fields <<<"${line##*) }"
    [[ ${fields[3]} == "$1" && ${fields[0]} != Z ]] || continue
    name=${line#*(}
    echo "${file//[^0-9]/} ${name%)*}"
  done
}

# Whether process $1 has ended (gone, or a zombie not yet waited for).
ended() {
  local line fields
  read -r line 2>/dev/null <"/proc/$1/stat" || return 0
  read -ra fields <<<"${line##*) }"
  [[ ${fields[0]} == Z ]]
}

# Polls `condition` (a command) every 0.1 s for at most $1 seconds.
within() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

chmod 755 "$clone"
mkdir -p "$clone/scripts" "$clone/build/ui" "$clone/build/sim" "$clone/sim"
cp "$source_dir/scripts/run" "$clone/scripts/run"
cp -r "$source_dir/lang" "$clone/lang"
cp -r "$source_dir/sim/data" "$clone/sim/data"
cp "$binary_dir/ui/stelvane" "$binary_dir/ui/stelvane-rights" "$clone/build/ui/"
cp "$binary_dir/sim/sensorsim" "$clone/build/sim/"
cp "$binary_dir/pnio.dev" "$clone/build/"
chown -R "$technician:$technician" "$clone/build"

everything_runs() {
  local seen
  seen=$(in_session "$1" | cut -d' ' -f2)
  [[ $seen == *stelvane-rights* && $seen == *sensorsim* && $(grep -cx stelvane <<<"$seen") -ge 1 ]]
}
nothing_left() { [[ -z $(in_session "$1") ]]; }

failures=0
for signal in TERM HUP INT; do
  log=$clone/run-$signal.log
  # A session of its own, so that everything the script starts can be found; INT at its default, as a
  # shell gives it to a command in the foreground (a command started with & would ignore it).
  setsid env --default-signal=INT -u PKEXEC_UID -u XDG_RUNTIME_DIR SUDO_UID=$technician \
    SUDO_GID=$technician DISPLAY=:0 QT_QPA_PLATFORM=offscreen "$clone/scripts/run" --no-build >"$log" 2>&1 &
  script=$!
  sessions+=("$script")
  problem=""
  if ! within 60 everything_runs "$script"; then
    problem="the window, its helper and the sensor did not all come up"
  else
    running=$(in_session "$script")
    kill -"$signal" "$script"
    if ! within 30 ended "$script"; then
      problem="the script did not end"
    elif ! nothing_left "$script"; then
      problem="left running: $(in_session "$script" | tr '\n' ' ')"
    elif ip netns list 2>/dev/null | grep -q "^stv${script}xruns\b"; then
      problem="the namespace stv${script}xruns is still there"
    elif ip link show "stvrun$script" >/dev/null 2>&1; then
      problem="the adapter stvrun$script is still there"
    fi
  fi
  wait "$script" 2>/dev/null
  if [[ -n $problem ]]; then
    echo "FAIL $signal: $problem; script output:"
    sed 's/^/  /' "$log"
    failures=$((failures + 1))
  else
    echo "ok   $signal: ended $(tr '\n' ' ' <<<"$running")"
  fi
done

exit $((failures > 0))
