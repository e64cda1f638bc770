#!/usr/bin/env bash
# Runs a command with a mock logind (python3-dbusmock's logind template) on
# a private bus that stands in for the system bus: DBUS_SYSTEM_BUS_ADDRESS
# names it, NV_MOCK_LOGIND=1 tells the tests it is there. The machine's own
# buses are never touched. Exit 77 (ctest's skip) without dbus-daemon or
# python3-dbusmock.
set -u
if ! command -v dbus-daemon >/dev/null || ! command -v dbus-send >/dev/null \
  || ! /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
  echo "run-with-mock-logind: needs dbus-daemon, dbus-send and python3-dbusmock" >&2
  exit 77
fi

dir=$(mktemp -d /tmp/nv-logind.XXXXXX)
bus_pid= mock_pid=
cleanup() {
  [[ -n $mock_pid ]] && kill "$mock_pid" 2>/dev/null
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

address="unix:path=$dir/bus"
dbus-daemon --session --nofork --nopidfile --address="$address" >"$dir/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do
  [[ -S $dir/bus ]] && break
  sleep 0.05
done
[[ -S $dir/bus ]] || { echo "run-with-mock-logind: the private bus did not start" >&2; cat "$dir/bus.log" >&2; exit 1; }

export DBUS_SYSTEM_BUS_ADDRESS=$address
/usr/bin/python3 -m dbusmock --system --template logind >"$dir/mock.log" 2>&1 &
mock_pid=$!
owned=0
for _ in $(seq 200); do
  if dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q 'boolean true'; then
    owned=1
    break
  fi
  sleep 0.05
done
[[ $owned -eq 1 ]] || { echo "run-with-mock-logind: the mock logind did not start" >&2; cat "$dir/mock.log" >&2; exit 1; }

NV_MOCK_LOGIND=1 "$@"
