#!/usr/bin/env bash
# Two hosts behind one home router that maps nothing and gives every flow a
# port of its own outside (nftables masquerade with random ports), asking
# parlino-directory on a public host. The plain answer goes to UDP 18231 of
# the router and is lost; the marked one comes back to each host. Every
# network namespace and process is made here and removed at the end, also on
# failure.
#
#   test_directory_nat.sh SERVER PROBE       (exit 77: cannot run here)
set -u
server_bin=$1
probe_bin=$2
skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "not root: network namespaces need root"
command -v ip >/dev/null && command -v nft >/dev/null || skip "ip or nft is not installed"

tag=pn$$ # named namespaces are global on this machine: a name of its own
pub=$tag-pub rtr=$tag-rtr a=$tag-a b=$tag-b
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  for n in "$a" "$b" "$rtr" "$pub"; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM  # the EXIT trap then removes everything
fail() {
  echo "FAIL: $*"
  [ -f "$work/server.log" ] && sed 's/^/  server: /' "$work/server.log"
  exit 1
}

for n in "$pub" "$rtr" "$a" "$b"; do ip netns add "$n" 2>/dev/null || skip "cannot make network namespaces here"; done
inside() {
  local n=$1
  shift
  ip netns exec "$n" "$@"
}
link() { # link NS1 IF1 ADDR1 NS2 IF2 ADDR2
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4" || fail "cannot make a veth pair"
  inside "$1" ip addr add "$3" dev "$2"
  inside "$4" ip addr add "$6" dev "$5"
  inside "$1" ip link set "$2" up
  inside "$4" ip link set "$5" up
}
for n in "$pub" "$rtr" "$a" "$b"; do inside "$n" ip link set lo up; done
link "$pub" "${tag}p0" 203.0.113.1/24 "$rtr" "${tag}w0" 203.0.113.2/24
link "$rtr" "${tag}a0" 10.35.1.1/24 "$a" "${tag}a1" 10.35.1.2/24
link "$rtr" "${tag}b0" 10.35.2.1/24 "$b" "${tag}b1" 10.35.2.2/24
inside "$a" ip route add default via 10.35.1.1
inside "$b" ip route add default via 10.35.2.1
inside "$rtr" sysctl -qw net.ipv4.ip_forward=1
inside "$rtr" nft -f - <<NFT || fail "cannot set up the router's NAT"
table ip nat {
  chain post {
    type nat hook postrouting priority 100;
    oifname "${tag}w0" masquerade random
  }
}
NFT

# ip netns exec becomes the server: $! is the server itself.
ip netns exec "$pub" "$server_bin" --listen 203.0.113.1:18236 --database "$work/directory.sqlite" --hash-cost min \
  2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q ' started: ' "$work/server.log" 2>/dev/null && break
  sleep 0.1
done
grep -q ' started: ' "$work/server.log" || fail "the server did not start"

probe() { # probe NS FROM [--marked]
  local n=$1 from=$2
  shift 2
  timeout 20 ip netns exec "$n" "$probe_bin" --server 203.0.113.1:18236 --from "$from" --timeout 3000 "$@"
}
# A plain program behind this router hears nothing: the answer goes to 18231
# of the router, where nothing is mapped.
probe "$a" 10.35.1.2 && fail "a plain query behind the router was answered"
# Marked, each host gets its own answer, also both at once.
probe "$a" 10.35.1.2 --marked || fail "host A's marked query was not answered"
probe "$b" 10.35.2.2 --marked || fail "host B's marked query was not answered"
probe "$a" 10.35.1.2 --marked &
pa=$!
probe "$b" 10.35.2.2 --marked &
pb=$!
wait "$pa" || fail "host A's marked query was not answered beside host B's"
wait "$pb" || fail "host B's marked query was not answered beside host A's"
echo "PASS: two hosts behind one router each answered at their own port"
