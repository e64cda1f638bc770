#!/usr/bin/env bash
# The test lab: a private LAN made only of network namespaces and veth links.
#
#   <lab>-sw   holds the bridge "br0" (the switch); one veth port per host
#   <lab>-pc   the technician's PC: eth0 = 10.77.N.2/24, default route via eth0
#   <lab>-sK   simulated system K: eth0 = 10.77.N.(10+K)/24
#
# With --internet, an "Internet" segment (documentation range 203.0.113.0/24)
# behind a router, for the remote ways of reaching a system:
#
#   <lab>-rt      the router: eth0 = 10.77.N.1 on the LAN, eth1 = 203.0.113.1;
#                 the pc reaches 203.0.113.0/24 through it
#   <lab>-isw     the Internet segment's switch (bridge br0)
#   <lab>-svc     the service host (address server, relay): 203.0.113.10, and
#                 eth1 = 192.168.50.1 on a private link to hid
#   <lab>-disc    the discovery service host: 203.0.113.20
#   <lab>-pub     a system with a public address: 203.0.113.30
#   <lab>-closed  a public address where nothing listens: 203.0.113.40
#   <lab>-hid     a system only the relay reaches: 192.168.50.2, behind svc
#
# With --second-lan, the pc is on a second LAN as well, one without its
# default route (a technician's cable to the site's switch while Wi-Fi holds
# the default route), with one host on it:
#
#   <lab>-sw2     the second LAN's switch (bridge br0)
#   pc eth1       10.78.N.2/24, no route but the LAN's own
#   <lab>-b1      a host on the second LAN: eth0 = 10.78.N.11
#
# A datagram to 255.255.255.255 from the pc leaves by eth0 only; b1 hears
# only what is sent to 10.78.N.255 (or to itself).
#
# Every namespace of such a lab gets /etc/netns/<namespace>/ (which
# "ip netns exec" mounts over /etc): hosts files that name svc and disc by the
# program's default host names, and a resolver setup without a nameserver, so
# no name lookup in the lab ever reaches the machine's own resolver.
#
# Every link is created from inside a lab namespace ("ip -n"), so no interface,
# bridge or route of the lab ever exists in the host's namespace. The pc's
# default route goes out through its LAN interface, which is what lets a send
# to 255.255.255.255 reach every system.
#
# Commands:
#   lab.sh newname                      prints a fresh unique lab name
#   lab.sh up <lab> [--systems N] [--subnet N] [--internet] [--second-lan]
#                                       builds the lab, prints KEY=VALUE lines
#   lab.sh exec <lab> <host> <cmd...>   runs a command inside that host: pc, sK,
#                                       router, svc, disc, pub, closed, hid, b1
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

# Host names of every lab namespace ("<lab>-<host>"); also what tells a lab's
# namespaces and /etc/netns folders apart from anything else.
host_re='(pc|sw|s[0-9]+|rt|isw|svc|disc|pub|closed|hid|sw2|b1)'

# The Internet segment's addresses: documentation and private ranges only.
inet_net=203.0.113
hid_net=192.168.50
# The program's default server host names (platform/Settings.cpp).
service_host=service.norvane.net
discovery_host=discovery.norvane.net
netns_etc=/etc/netns

ns_exists() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx -- "$1"; }

# Namespaces belonging to one lab, by exact name pattern only, so a lab never
# touches another lab's namespaces.
lab_namespaces() {
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$1-$host_re\$" || true
}

# The /etc/netns folders of one lab, also those of namespaces already gone.
lab_etc_dirs() {
  local dir
  for dir in "$netns_etc/$1"-*; do
    [[ -d "$dir" && "${dir##*/}" =~ ^$1-$host_re$ ]] && echo "$dir"
  done
  return 0
}

# hosts, resolv.conf and nsswitch.conf for one namespace of an Internet lab.
write_netns_etc() { # <namespace>
  local dir="$netns_etc/$1"
  mkdir -p "$dir"
  printf '%s\n' "127.0.0.1 localhost" "::1 localhost" \
    "$inet_net.10 $service_host" "$inet_net.20 $discovery_host" >"$dir/hosts"
  # Without a nameserver the resolver asks 127.0.0.1, the namespace's own
  # loopback, where nothing answers: an unknown name fails at once.
  printf '%s\n' "# lab: names come from the hosts file only" "options timeout:1 attempts:1" >"$dir/resolv.conf"
  # Only files and DNS: a lookup through a local resolver daemon's socket
  # would leave the namespace.
  printf '%s\n' "passwd: files" "group: files" "shadow: files" "hosts: files dns" \
    "networks: files" "protocols: files" "services: files" "ethers: files" "rpc: files" \
    >"$dir/nsswitch.conf"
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
  local dir
  for dir in $(lab_etc_dirs "$lab"); do
    rm -rf -- "$dir"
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
  local systems=2 subnet="" internet=0 second_lan=0
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --systems) systems=${2:?}; shift 2 ;;
      --subnet) subnet=${2:?}; shift 2 ;;
      --internet) internet=1; shift ;;
      --second-lan) second_lan=1; shift ;;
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
  [[ -z "$(lab_etc_dirs "$lab")" ]] || die "lab '$lab' left $netns_etc folders (lab.sh down $lab)"

  local owner=${NV_LAB_OWNER:-$PPID} owner_start
  [[ "$owner" =~ ^[0-9]+$ ]] && owner_start=$(start_time "$owner") || die "no such owner process: '$owner'"

  # Whatever fails from here on leaves nothing behind.
  trap 'cmd_down "$lab" >/dev/null 2>&1' ERR
  mkdir -p "$owner_dir"
  echo "$owner $owner_start" >"$owner_dir/$lab"

  local net="10.77.$subnet" sw="$lab-sw" net2="10.78.$subnet"

  new_ns() { # <namespace>
    ip netns add "$1"
    ip -n "$1" link set lo up
  }
  new_switch() { # <namespace>
    new_ns "$1"
    ip -n "$1" link add br0 type bridge forward_delay 0 stp_state 0
    ip -n "$1" link set br0 up
  }
  # A veth link from a switch port to an interface of a host.
  plug() { # <switch namespace> <port> <host namespace> <interface> <address> <broadcast>
    ip -n "$1" link add "$2" type veth peer name "$4" netns "$3"
    ip -n "$1" link set "$2" master br0
    ip -n "$1" link set "$2" up
    ip -n "$3" addr add "$5/24" broadcast "$6" dev "$4"
    ip -n "$3" link set "$4" up
  }
  add_host() { # <namespace> <port name in the switch> <address>
    new_ns "$1"
    plug "$sw" "$2" "$1" eth0 "$3" "$net.255"
  }

  new_switch "$sw"

  add_host "$lab-pc" ppc "$net.2"
  # Limited broadcast (255.255.255.255) leaves through the route that matches
  # it; a default route through the LAN interface makes that eth0.
  ip -n "$lab-pc" route add default dev eth0
  local k
  for (( k = 1; k <= systems; k++ )); do
    add_host "$lab-s$k" "p$k" "$net.$(( 10 + k ))"
    ip -n "$lab-s$k" route add default dev eth0
  done
  if [[ $internet -eq 1 ]]; then
    add_internet
  fi
  if [[ $second_lan -eq 1 ]]; then
    add_second_lan
  fi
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
  if [[ $second_lan -eq 1 ]]; then
    echo "LAN2_SUBNET=$net2.0/24"
    echo "LAN2_BROADCAST=$net2.255"
    echo "PC_LAN2_ADDR=$net2.2"
    echo "B1_NS=$lab-b1"
    echo "B1_ADDR=$net2.11"
  fi
  if [[ $internet -eq 0 ]]; then
    return 0
  fi
  echo "INTERNET=$inet_net.0/24"
  echo "ROUTER_NS=$lab-rt"
  echo "ROUTER_ADDR=$net.1"
  echo "ROUTER_INET_ADDR=$inet_net.1"
  echo "SVC_NS=$lab-svc"
  echo "SVC_ADDR=$inet_net.10"
  echo "SVC_PRIVATE_ADDR=$hid_net.1"
  echo "DISC_NS=$lab-disc"
  echo "DISC_ADDR=$inet_net.20"
  echo "PUB_NS=$lab-pub"
  echo "PUB_ADDR=$inet_net.30"
  echo "CLOSED_NS=$lab-closed"
  echo "CLOSED_ADDR=$inet_net.40"
  echo "HID_NS=$lab-hid"
  echo "HID_ADDR=$hid_net.2"
  echo "HIDDEN_SUBNET=$hid_net.0/24"
  echo "SERVICE_HOST=$service_host"
  echo "DISCOVERY_HOST=$discovery_host"
}

# The Internet segment of "up --internet" (variables of cmd_up in scope).
add_internet() {
  local isw="$lab-isw" rt="$lab-rt" ibc="$inet_net.255"
  new_switch "$isw"
  add_host "$rt" prt "$net.1"
  plug "$isw" prt "$rt" eth1 "$inet_net.1" "$ibc"
  # Forwarding is a per-namespace setting: this changes the router only.
  ip netns exec "$rt" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'
  # The pc keeps its default route on eth0 for broadcasts and reaches the
  # Internet segment, and only that, through the router.
  ip -n "$lab-pc" route add "$inet_net.0/24" via "$net.1" dev eth0

  local host
  for host in svc:10 disc:20 pub:30 closed:40; do
    new_ns "$lab-${host%%:*}"
    plug "$isw" "p${host%%:*}" "$lab-${host%%:*}" eth0 "$inet_net.${host##*:}" "$ibc"
    ip -n "$lab-${host%%:*}" route add default via "$inet_net.1"
  done

  # hid hangs off svc on a private link. svc does not forward, so only a
  # program on svc (the relay) reaches it.
  new_ns "$lab-hid"
  ip -n "$lab-svc" link add eth1 type veth peer name eth0 netns "$lab-hid"
  ip -n "$lab-svc" addr add "$hid_net.1/24" broadcast "$hid_net.255" dev eth1
  ip -n "$lab-svc" link set eth1 up
  ip -n "$lab-hid" addr add "$hid_net.2/24" broadcast "$hid_net.255" dev eth0
  ip -n "$lab-hid" link set eth0 up
  ip -n "$lab-hid" route add default via "$hid_net.1"

  local ns
  for ns in $(lab_namespaces "$lab"); do
    write_netns_etc "$ns"
  done
}

# The second LAN of "up --second-lan" (variables of cmd_up in scope). The pc
# gets no route through it beyond the LAN itself: its default route stays on
# eth0.
add_second_lan() {
  local sw2="$lab-sw2" bc2="$net2.255"
  new_switch "$sw2"
  plug "$sw2" ppc "$lab-pc" eth1 "$net2.2" "$bc2"
  new_ns "$lab-b1"
  plug "$sw2" pb1 "$lab-b1" eth0 "$net2.11" "$bc2"
  ip -n "$lab-b1" route add default dev eth0
  if [[ $internet -eq 1 ]]; then
    write_netns_etc "$sw2"
    write_netns_etc "$lab-b1"
  fi
}

cmd_exec() {
  local lab=$1 host=$2; shift 2
  valid_name "$lab"
  need_ip
  [[ "$host" =~ ^(pc|s[0-9]+|router|svc|disc|pub|closed|hid|b1)$ ]] \
    || die "host must be pc, sN, router, svc, disc, pub, closed, hid or b1: '$host'"
  [[ "$host" == router ]] && host=rt
  ns_exists "$lab-$host" || die "no such lab host: $lab-$host"
  [[ $# -gt 0 ]] || die "exec needs a command"
  exec ip netns exec "$lab-$host" "$@"
}

cmd_list() {
  need_ip
  ip netns list 2>/dev/null | awk '{print $1}' | grep -E -- "-$host_re\$" || true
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
