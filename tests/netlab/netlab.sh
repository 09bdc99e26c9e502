#!/usr/bin/env bash
# The network lab: a small internet of network namespaces on this machine,
# with home routers that translate addresses (nftables masquerade) and run the
# real miniupnpd, so that what crosses a router can be tested for real.
#
#                          sw: the internet (bridge wan0, 198.18.0.0/24)
#      +------------+------------+----------------+----------------+
#     pub          peer          ra               rb               rc
#  198.18.0.1    198.18.0.2   198.18.0.11      198.18.0.12      198.18.0.13
#  directory,                 miniupnpd        miniupnpd        NAT only: no
#  STUN                       (UPnP, NAT-PMP)  (UPnP, NAT-PMP)  UPnP, no NAT-PMP
#                             192.168.1.1      192.168.1.1      192.168.1.1
#                             /        \           |                |
#                           a1          a2         b1               c1
#                    192.168.1.10  192.168.1.11  192.168.1.10    192.168.1.10
#
# Every home uses 192.168.1.0/24, as most homes do, so a private address that
# leaks out of one home leads nowhere (or to the wrong host) from another.
#
# Usage (as root):
#   netlab.sh check                     exit 0 when a lab can be made here; else
#                                       prints why and exits 77
#   netlab.sh up STATE [options]        builds the lab; its files go in STATE
#       --owner PID       the lab is removed when PID ends (default: the caller)
#       --directory BIN   runs BIN (parlino-directory) on pub at 198.18.0.1:18236
#       --loss PCT        drops PCT % of what ra and rb forward
#       --delay MS        delays ra's and rb's links to the internet by MS each way
#       --deny-mappings   ra and rb refuse every UPnP mapping and speak no NAT-PMP
#                         (miniupnpd answers a NAT-PMP request it may not grant
#                         only after trying every other port, which stalls it
#                         for many seconds)
#   netlab.sh exec STATE HOST CMD...    runs CMD on HOST (pub, peer, ra, a1, ...)
#   netlab.sh loss STATE ROUTER PCT     changes a router's loss (0: none, 100: the network is gone)
#   netlab.sh down STATE                removes every namespace and process of it
#   netlab.sh sweep                     removes labs whose owner has ended
#
# Names: every namespace is called plab-OWNER-TAG-HOST, OWNER the owning PID.
# Named namespaces are global on a machine, so the PID keeps labs of several
# runs apart, and a lab whose owner died without removing it (a crash, a
# kill) is removed by a watchdog that waits for the owner, and by `sweep`,
# which every `up` runs first.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
HOSTS=(sw pub peer ra rb rc a1 a2 b1 c1)
ROUTERS=(ra rb rc)
UPNP_ROUTERS=(ra rb)

die() {
  echo "netlab: $*" >&2
  exit 1
}

ns() { echo "$PREFIX-$1"; }
in_ns() {
  local host=$1
  shift
  ip netns exec "$(ns "$host")" "$@"
}

# Waits up to 10 s for a condition (a command); false when it never held.
wait_for() {
  local i
  for i in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

listening_udp() { in_ns "$1" ss -Hlun "sport = :$2" | grep -q .; }
listening_tcp() { in_ns "$1" ss -Hltn "sport = :$2" | grep -q .; }

load_state() {
  STATE=$(cd "$1" 2>/dev/null && pwd) || die "no lab state in $1"
  [ -f "$STATE/lab.env" ] || die "no lab state in $1"
  # shellcheck source=/dev/null
  source "$STATE/lab.env"
}

cmd_check() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "netlab: skipped: network namespaces need root"
    exit 77
  fi
  local tool
  for tool in ip nft ss miniupnpd vde_switch wirefilter python3 setsid; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$tool" ]; then
      echo "netlab: skipped: $tool is missing (scripts/deps.sh installs it)"
      exit 77
    fi
  done
  local probe="plab-$$-check"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "netlab: skipped: cannot create network namespaces here"
    exit 77
  fi
  ip netns delete "$probe"
}

# A veth pair between two hosts, made inside the namespaces, so its names
# never meet those of another lab.
link() {
  local a=$1 a_if=$2 b=$3 b_if=$4
  ip link add "$a_if" netns "$(ns "$a")" type veth peer name "$b_if" netns "$(ns "$b")"
  in_ns "$a" ip link set "$a_if" up
  in_ns "$b" ip link set "$b_if" up
}

router_ruleset() {
  # The chains miniupnpd fills (named in its configuration below), a home
  # router's forwarding policy, masquerade towards the internet, and a chain
  # for simulated loss.
  cat <<EOF
table inet filter {
    chain loss {
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        jump loss
        ct state established,related accept
        iifname "br-lan" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan" masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
EOF
}

miniupnpd_conf() {
  local router=$1 index=$2 deny=$3
  cat <<EOF
ext_ifname=wan
listening_ip=br-lan
http_port=5000
enable_upnp=yes
enable_natpmp=$([ "$deny" = 1 ] && echo no || echo yes)
ext_perform_stun=yes
ext_stun_host=198.18.0.1
ext_stun_port=3478
secure_mode=yes
system_uptime=no
notify_interval=30
clean_ruleset_interval=600
min_lifetime=1
lease_file=$STATE/$router.leases
uuid=4d696e69-5550-6e50-4c61-62000000000$index
friendly_name=Lab router $router
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
EOF
  if [ "$deny" = 1 ]; then
    echo "deny 0-65535 0.0.0.0/0 0-65535"
  else
    echo "allow 1024-65535 192.168.1.0/24 1024-65535"
    echo "deny 0-65535 0.0.0.0/0 0-65535"
  fi
}

# Moves a host's link to the internet behind a vde hub and wirefilter that
# delay it: the link goes into a bridge of its own with tap A, the hub takes
# tap A, wirefilter joins the hub to tap B, and tap B sits on the internet's
# bridge. (This kernel has no netem.)
delay_link() {
  local host=$1 ms=$2
  local port="p-$host" br="d-$host" ta="ta-$host" tb="tb-$host"
  in_ns sw ip link add "$br" type bridge
  in_ns sw ip link set "$br" up
  in_ns sw ip link set "$port" master "$br"
  in_ns sw ip tuntap add dev "$ta" mode tap
  in_ns sw ip tuntap add dev "$tb" mode tap
  in_ns sw ip link set "$ta" master "$br" up
  in_ns sw ip link set "$tb" master wan0 up
  in_ns sw vde_switch --daemon --hub --tap "$ta" --sock "$STATE/vde-$host" </dev/null >"$STATE/vde-$host.log" 2>&1
  in_ns sw setsid -f sh -c "sleep infinity | wirefilter -v '$STATE/vde-$host:tap://$tb' -d $ms" \
    </dev/null >"$STATE/wirefilter-$host.log" 2>&1
}

set_loss() {
  local router=$1 pct=$2
  in_ns "$router" nft flush chain inet filter loss
  # 100: the network is gone (numgen's range ends at 99).
  if [ "$pct" -ge 100 ]; then
    in_ns "$router" nft add rule inet filter loss drop
  elif [ "$pct" -gt 0 ]; then
    in_ns "$router" nft add rule inet filter loss numgen random mod 100 "<" "$pct" drop
  fi
}

up_failed() {
  echo "netlab: building the lab failed; removing it" >&2
  cmd_down "$STATE" >/dev/null 2>&1 || true
}

cmd_up() {
  local state=${1:?usage: netlab.sh up STATE [options]}
  shift
  local owner=$PPID directory='' loss=0 delay=0 deny=0
  while [ $# -gt 0 ]; do
    case $1 in
      --owner) owner=$2; shift 2 ;;
      --directory) directory=$2; shift 2 ;;
      --loss) loss=$2; shift 2 ;;
      --delay) delay=$2; shift 2 ;;
      --deny-mappings) deny=1; shift ;;
      *) die "unknown option $1" ;;
    esac
  done
  kill -0 "$owner" 2>/dev/null || die "owner $owner is not running"
  mkdir -p "$state"
  STATE=$(cd "$state" && pwd)
  [ -f "$STATE/lab.env" ] && die "$STATE holds a lab already"

  cmd_sweep
  PREFIX="plab-$owner-$(od -An -N2 -tx2 /dev/urandom | tr -d ' ')"
  {
    echo "PREFIX=$PREFIX"
    echo "OWNER=$owner"
  } >"$STATE/lab.env"

  # The owner may die at any moment from here on: the watchdog removes what
  # this run made, as far as it got.
  setsid -f "$HERE/netlab.sh" watch "$STATE" "$owner" </dev/null >>"$STATE/watchdog.log" 2>&1
  trap 'up_failed' EXIT

  local host
  for host in "${HOSTS[@]}"; do
    ip netns add "$(ns "$host")"
    in_ns "$host" ip link set lo up
  done

  in_ns sw ip link add wan0 type bridge
  in_ns sw ip link set wan0 up
  local -A wan_ip=([pub]=198.18.0.1 [peer]=198.18.0.2 [ra]=198.18.0.11 [rb]=198.18.0.12 [rc]=198.18.0.13)
  for host in pub peer ra rb rc; do
    local ifname=eth0
    case $host in r?) ifname=wan ;; esac
    link "$host" "$ifname" sw "p-$host"
    in_ns sw ip link set "p-$host" master wan0
    in_ns "$host" ip addr add "${wan_ip[$host]}/24" dev "$ifname"
  done

  local router
  for router in "${ROUTERS[@]}"; do
    in_ns "$router" sysctl -qw net.ipv4.ip_forward=1
    in_ns "$router" ip link add br-lan type bridge
    in_ns "$router" ip link set br-lan up
    in_ns "$router" ip addr add 192.168.1.1/24 dev br-lan
    router_ruleset | in_ns "$router" nft -f -
  done
  local -A home_router=([a1]=ra [a2]=ra [b1]=rb [c1]=rc)
  local -A home_ip=([a1]=192.168.1.10 [a2]=192.168.1.11 [b1]=192.168.1.10 [c1]=192.168.1.10)
  for host in a1 a2 b1 c1; do
    router=${home_router[$host]}
    link "$host" eth0 "$router" "lan-$host"
    in_ns "$router" ip link set "lan-$host" master br-lan
    in_ns "$host" ip addr add "${home_ip[$host]}/24" dev eth0
    in_ns "$host" ip route add default via 192.168.1.1
  done

  # The public host: STUN for the routers' check, then the directory.
  in_ns pub python3 "$HERE/stun_responder.py" 198.18.0.1 3478 </dev/null >"$STATE/stun.log" 2>&1 &
  wait_for listening_udp pub 3478 || die "the STUN responder did not start (see $STATE/stun.log)"
  if [ -n "$directory" ]; then
    in_ns pub "$directory" --listen 198.18.0.1:18236 --database "$STATE/directory.sqlite" \
      </dev/null >"$STATE/directory.log" 2>&1 &
    wait_for listening_udp pub 18236 || die "parlino-directory did not start (see $STATE/directory.log)"
  fi

  local index=1
  for router in "${UPNP_ROUTERS[@]}"; do
    miniupnpd_conf "$router" "$index" "$deny" >"$STATE/$router-miniupnpd.conf"
    : >"$STATE/$router.leases"
    in_ns "$router" "$(command -v miniupnpd || echo /usr/sbin/miniupnpd)" -d -f "$STATE/$router-miniupnpd.conf" \
      -P "$STATE/$router-miniupnpd.pid" </dev/null >"$STATE/$router-miniupnpd.log" 2>&1 &
    index=$((index + 1))
  done
  for router in "${UPNP_ROUTERS[@]}"; do
    if [ "$deny" = 0 ]; then
      wait_for listening_udp "$router" 5351 || die "miniupnpd did not start on $router (see $STATE/$router-miniupnpd.log)"
    fi
    wait_for listening_tcp "$router" 5000 || die "miniupnpd did not start on $router (see $STATE/$router-miniupnpd.log)"
  done

  if [ "$delay" -gt 0 ]; then
    for router in "${UPNP_ROUTERS[@]}"; do delay_link "$router" "$delay"; done
    # Across the delayed links: both ways through each hub and filter.
    for router in "${UPNP_ROUTERS[@]}"; do
      wait_for in_ns "$router" ping -c1 -W1 198.18.0.1 || die "the delayed link of $router does not pass (see $STATE)"
    done
  fi
  for router in "${UPNP_ROUTERS[@]}"; do set_loss "$router" "$loss"; done

  trap - EXIT
  echo "netlab: up: $PREFIX (state in $STATE)"
}

# Kills every process in the lab's namespaces (only ours live there), then
# removes the namespaces; their veths, bridges and taps go with them.
remove_prefix() {
  local prefix=$1 name pids round
  local names=()
  mapfile -t names < <(ip netns list | awk '{print $1}' | grep -E "^$prefix-" || true)
  [ ${#names[@]} -eq 0 ] && return 0
  for round in TERM TERM KILL; do
    pids=()
    for name in "${names[@]}"; do
      mapfile -t -O "${#pids[@]}" pids < <(ip netns pids "$name" 2>/dev/null || true)
    done
    [ ${#pids[@]} -eq 0 ] && break
    kill "-$round" "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 20); do
      local alive=0 pid
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
      [ $alive -eq 0 ] && break
      sleep 0.1
    done
  done
  for name in "${names[@]}"; do ip netns delete "$name" 2>/dev/null || true; done
}

cmd_down() {
  load_state "$1"
  remove_prefix "$PREFIX"
  # The watchdog has nothing left to wait for (it is itself when it calls this).
  if [ -f "$STATE/watchdog.pid" ]; then
    local pid
    pid=$(cat "$STATE/watchdog.pid")
    if [ "$pid" != "$$" ] && grep -qa "netlab.sh" "/proc/$pid/cmdline" 2>/dev/null; then
      kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$STATE/lab.env" "$STATE/watchdog.pid"
}

cmd_watch() {
  local state=$1 owner=$2
  echo $$ >"$state/watchdog.pid"
  while kill -0 "$owner" 2>/dev/null; do sleep 1; done
  [ -f "$state/lab.env" ] && cmd_down "$state"
  return 0
}

cmd_sweep() {
  local name prefix
  local -A seen=()
  while read -r name _; do
    [[ $name =~ ^(plab-([0-9]+)-[0-9a-f]+)- ]] || continue
    prefix=${BASH_REMATCH[1]}
    [ -n "${seen[$prefix]:-}" ] && continue
    seen[$prefix]=1
    if ! kill -0 "${BASH_REMATCH[2]}" 2>/dev/null; then
      echo "netlab: removing $prefix, left by process ${BASH_REMATCH[2]}" >&2
      remove_prefix "$prefix"
    fi
  done < <(ip netns list)
}

cmd_exec() {
  load_state "${1:?usage: netlab.sh exec STATE HOST CMD...}"
  local host=${2:?usage: netlab.sh exec STATE HOST CMD...}
  shift 2
  exec ip netns exec "$(ns "$host")" "$@"
}

cmd_loss() {
  load_state "${1:?usage: netlab.sh loss STATE ROUTER PCT}"
  set_loss "${2:?router}" "${3:?percent}"
}

case ${1:-} in
  check) cmd_check ;;
  up) shift; cmd_up "$@" ;;
  down) cmd_down "${2:?usage: netlab.sh down STATE}" ;;
  watch) cmd_watch "$2" "$3" ;;
  sweep) cmd_sweep ;;
  exec) shift; cmd_exec "$@" ;;
  loss) shift; cmd_loss "$@" ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
