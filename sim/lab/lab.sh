#!/usr/bin/env bash
# The test lab: a private LAN made only of network namespaces and veth links.
#
#   <lab>-sw   holds the bridge "br0" (the switch); one veth port per host
#   <lab>-pc   the technician's PC: eth0 = 10.77.N.2/24, default route via eth0
#   <lab>-sK   simulated system K: eth0 = 10.77.N.(10+K)/24
#
# Every link is created from inside a lab namespace ("ip -n"), so no interface,
# bridge or route of the lab ever exists in the host's namespace. The pc's
# default route goes out through its LAN interface, which is what lets a send
# to 255.255.255.255 reach every system.
#
# Commands:
#   lab.sh newname                      prints a fresh unique lab name
#   lab.sh up <lab> [--systems N] [--subnet N]
#                                       builds the lab, prints KEY=VALUE lines
#   lab.sh exec <lab> <pc|sK> <cmd...>  runs a command inside that host
#   lab.sh down <lab>                   kills what runs inside and removes it
#                                       (idempotent; also cleans a half-built lab)
#   lab.sh check-inside                 exit 0 only inside a non-host namespace
#   lab.sh list                         the namespaces of every lab
#   lab.sh sweep                        takes down every lab whose owner has
#                                       died (a killed test run's leftovers)
#
# "up" notes the lab's owner: the process in $NV_LAB_OWNER, else the caller
# ($PPID). A lab whose owner is gone is swept; labs without a note are left
# alone.
set -Eeuo pipefail

die() { echo "lab.sh: $*" >&2; exit 2; }

valid_name() {
  [[ "$1" =~ ^[A-Za-z][A-Za-z0-9_]{0,23}$ ]] || die "lab name must be 1-24 letters, digits or _ (starting with a letter): '$1'"
}

need_ip() {
  command -v ip >/dev/null 2>&1 || die "iproute2 ('ip') is not installed"
  [[ $(id -u) -eq 0 ]] || die "must run as root"
}

# The owner notes: one file per lab with the owner's pid and start time (the
# start time tells a reused pid apart).
owner_dir=/run/nvupdate-labs

start_time() { # <pid>: field 22 of its stat line, after the command name
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

ns_exists() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx -- "$1"; }

# Namespaces belonging to one lab, by exact name pattern only, so a lab never
# touches another lab's namespaces.
lab_namespaces() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$1-(pc|sw|s[0-9]+)\$" || true
}

cmd_newname() {
  local r
  r=$(od -An -N3 -tu4 /dev/urandom | tr -d ' ')
  echo "nv$$x${r}"
}

# Inside means: a network namespace other than process 1's. Where process 1's
# is hidden (containers), only a namespace named by "ip netns" counts.
cmd_check_inside() {
  local mine first f
  mine=$(stat -L -c %d:%i /proc/self/ns/net 2>/dev/null) || exit 1
  if first=$(stat -L -c %d:%i /proc/1/ns/net 2>/dev/null); then
    [[ "$mine" != "$first" ]]
    return
  fi
  for f in /run/netns/* /var/run/netns/*; do
    [[ -e "$f" ]] || continue
    [[ "$(stat -L -c %d:%i "$f" 2>/dev/null)" == "$mine" ]] && return 0
  done
  return 1
}

cmd_down() {
  local lab=$1 ns pid
  valid_name "$lab"
  need_ip
  for ns in $(lab_namespaces "$lab"); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -TERM "$pid" 2>/dev/null || true
    done
  done
  # A short, bounded grace period before the hard kill.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    local left=0
    for ns in $(lab_namespaces "$lab"); do
      [[ -n "$(ip netns pids "$ns" 2>/dev/null)" ]] && left=1
    done
    [[ $left -eq 0 ]] && break
    sleep 0.1
  done
  for ns in $(lab_namespaces "$lab"); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    # Deleting a namespace deletes its veth ends, and with them their peers.
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -f "$owner_dir/$lab"
}

cmd_sweep() {
  local note lab pid start
  need_ip
  for note in "$owner_dir"/*; do
    [[ -f "$note" ]] || continue
    lab=${note##*/} pid= start=
    [[ "$lab" =~ ^[A-Za-z][A-Za-z0-9_]{0,23}$ ]] || continue
    read -r pid start <"$note" 2>/dev/null || true
    [[ "$pid" =~ ^[0-9]+$ ]] && [[ "$(start_time "$pid")" == "$start" ]] && continue
    cmd_down "$lab"
    # The test fixture's work folder of that lab.
    rm -rf /tmp/"$lab".?????? 2>/dev/null || true
  done
}

cmd_up() {
  local lab=$1; shift
  local systems=2 subnet=""
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --systems) systems=${2:?}; shift 2 ;;
      --subnet) subnet=${2:?}; shift 2 ;;
      *) die "unknown option '$1'" ;;
    esac
  done
  valid_name "$lab"
  need_ip
  [[ "$systems" =~ ^[0-9]+$ ]] && (( systems >= 1 && systems <= 200 )) || die "--systems must be 1..200"
  if [[ -z "$subnet" ]]; then
    # The lab's addresses exist only inside its namespaces, so the subnet only
    # needs to vary between runs to make logs easier to tell apart.
    subnet=$(( $(printf '%s' "$lab" | cksum | cut -d' ' -f1) % 250 + 1 ))
  fi
  [[ "$subnet" =~ ^[0-9]+$ ]] && (( subnet >= 1 && subnet <= 254 )) || die "--subnet must be 1..254"
  [[ -z "$(lab_namespaces "$lab")" ]] || die "lab '$lab' exists already (lab.sh down $lab)"

  local owner=${NV_LAB_OWNER:-$PPID} owner_start
  [[ "$owner" =~ ^[0-9]+$ ]] && owner_start=$(start_time "$owner") || die "no such owner process: '$owner'"

  # Whatever fails from here on leaves nothing behind.
  trap 'cmd_down "$lab" >/dev/null 2>&1' ERR
  mkdir -p "$owner_dir"
  echo "$owner $owner_start" >"$owner_dir/$lab"

  local net="10.77.$subnet" sw="$lab-sw"
  ip netns add "$sw"
  ip -n "$sw" link set lo up
  ip -n "$sw" link add br0 type bridge forward_delay 0 stp_state 0
  ip -n "$sw" link set br0 up

  add_host() { # <namespace> <port name in the switch> <address>
    local ns=$1 port=$2 addr=$3
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip -n "$sw" link add "$port" type veth peer name eth0 netns "$ns"
    ip -n "$sw" link set "$port" master br0
    ip -n "$sw" link set "$port" up
    ip -n "$ns" addr add "$addr/24" broadcast "$net.255" dev eth0
    ip -n "$ns" link set eth0 up
  }

  add_host "$lab-pc" ppc "$net.2"
  # Limited broadcast (255.255.255.255) leaves through the route that matches
  # it; a default route through the LAN interface makes that eth0.
  ip -n "$lab-pc" route add default dev eth0
  local k
  for (( k = 1; k <= systems; k++ )); do
    add_host "$lab-s$k" "p$k" "$net.$(( 10 + k ))"
    ip -n "$lab-s$k" route add default dev eth0
  done
  trap - ERR

  echo "LAB=$lab"
  echo "SUBNET=$net.0/24"
  echo "BROADCAST=$net.255"
  echo "SYSTEMS=$systems"
  echo "PC_NS=$lab-pc"
  echo "PC_ADDR=$net.2"
  for (( k = 1; k <= systems; k++ )); do
    echo "S${k}_NS=$lab-s$k"
    echo "S${k}_ADDR=$net.$(( 10 + k ))"
  done
}

cmd_exec() {
  local lab=$1 host=$2; shift 2
  valid_name "$lab"
  need_ip
  [[ "$host" =~ ^(pc|s[0-9]+)$ ]] || die "host must be pc or sN: '$host'"
  ns_exists "$lab-$host" || die "no such lab host: $lab-$host"
  [[ $# -gt 0 ]] || die "exec needs a command"
  exec ip netns exec "$lab-$host" "$@"
}

cmd_list() {
  need_ip
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E -- '-(pc|sw|s[0-9]+)$' || true
}

usage() {
  sed -n '2,/^set -/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[[ $# -ge 1 ]] || usage
cmd=$1; shift
case "$cmd" in
  newname) cmd_newname ;;
  up) [[ $# -ge 1 ]] || usage; cmd_up "$@" ;;
  down) [[ $# -eq 1 ]] || usage; cmd_down "$1" ;;
  exec) [[ $# -ge 3 ]] || usage; cmd_exec "$@" ;;
  check-inside) cmd_check_inside ;;
  list) cmd_list ;;
  sweep) cmd_sweep ;;
  *) usage ;;
esac
