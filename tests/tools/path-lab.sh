#!/usr/bin/env bash
# The network diagnose lab: real ondacd daemons (user mode, each with its own HOME) inside network
# namespaces this script creates, asked by the real ondac through --socket. Nothing here reaches
# the host's network: every namespace is linked only to the others, and the sealed one has only lo
# and two tun devices nobody reads.
#
#   tests/tools/path-lab.sh [BUILD_DIR]     (root; about four minutes: each trace pings 60 times)
#
# Exit 0: every check passed; 1: a check failed; 77: skipped (not root, no ip or python3).
set -u

build=${1:-build/asan}
ondacd=$build/daemon/ondacd
ondac=$build/daemon/ondac
lab_fail=0

skip() { echo "path-lab: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
command -v ip >/dev/null || skip "needs ip (iproute2)"
command -v python3 >/dev/null || skip "needs python3 for the DNS stubs"
[ -x "$ondacd" ] && [ -x "$ondac" ] || { echo "path-lab: build $ondacd and $ondac first"; exit 1; }

tag=ondlab$$
C=$tag-client R=$tag-router T=$tag-target S=$tag-sealed
work=$(mktemp -d /tmp/path-lab.XXXXXX)
pids=()

teardown() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  for ns in $C $R $T $S; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "/etc/netns/$S" "$work"
}
trap teardown EXIT

abort() { echo "path-lab: setup failed: $*"; exit 1; }
check() {  # check WHAT COMMAND...: a failed check is reported and counted
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; lab_fail=1; fi
}
has() { grep -qE -- "$2" "$1"; }

# ---- the routed namespaces: client - router - target ----------------------------------------
for ns in $C $R $T $S; do ip netns add "$ns" || abort "netns add $ns"; ip -n "$ns" link set lo up || abort "lo up in $ns"; done
ip -n "$C" link add c0 type veth peer name r0 netns "$R" || abort "veth c0/r0"
ip -n "$R" link add r1 type veth peer name t0 netns "$T" || abort "veth r1/t0"
ip -n "$C" addr add 10.200.1.2/24 dev c0 && ip -n "$C" link set c0 up || abort "c0"
ip -n "$R" addr add 10.200.1.1/24 dev r0 && ip -n "$R" link set r0 up || abort "r0"
ip -n "$R" addr add 10.200.2.1/24 dev r1 && ip -n "$R" link set r1 up || abort "r1"
ip -n "$T" addr add 10.200.2.2/24 dev t0 && ip -n "$T" link set t0 up || abort "t0"
ip netns exec "$R" sysctl -qw net.ipv4.ip_forward=1 || abort "forwarding"
ip -n "$C" route add 10.200.2.0/24 via 10.200.1.1 || abort "client route"
ip -n "$C" route add 10.200.3.0/24 via 10.200.1.1 || abort "client route to the unreachable net"
ip -n "$T" route add 10.200.1.0/24 via 10.200.2.1 || abort "target route"
ip -n "$R" route add unreachable 10.200.3.0/24 || abort "unreachable route"
# Raw sockets first: the datagram socket is refused until the range is opened below.
ip netns exec "$C" sysctl -qw net.ipv4.ping_group_range="1 0" || abort "ping_group_range"

# ---- the sealed namespace: lo and two tuntaps only -----------------------------------------------
ip -n "$S" tuntap add tun7 mode tun && ip -n "$S" link set tun7 up && ip -n "$S" addr add 10.9.0.2/32 dev tun7 || abort "tun7"
ip -n "$S" route add 0.0.0.0/1 dev tun7 && ip -n "$S" route add 128.0.0.0/1 dev tun7 || abort "tun7 routes"
ip -n "$S" tuntap add vpnx mode tun && ip -n "$S" link set vpnx up && ip -n "$S" addr add 10.8.0.2/24 dev vpnx || abort "vpnx"
ip -n "$S" route add 10.8.0.0/24 dev vpnx 2>/dev/null  # present already unless the link is down

# Nothing may lead out: no default route anywhere, only the expected links, and the client's
# route to the target leaves by its veth.
for ns in $C $R $T $S; do
  [ -z "$(ip -n "$ns" route show default)" ] || abort "$ns has a default route"
done
links=$(ip -n "$S" -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
[ "$links" = "lo tun7 vpnx " ] || abort "the sealed namespace holds: $links"
ip -n "$C" route get 10.200.2.2 | grep -q "dev c0" || abort "the client's route to the target does not leave by c0"

# ---- DNS stubs in the sealed namespace ---------------------------------------------------------
cat > "$work/stub.py" <<'PY'
import socket, sys
address, rcode, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((address, 53))
while True:
    data, peer = s.recvfrom(2048)
    with open(log, "a") as f:
        f.write(address + "\n")
    if rcode < 0 or len(data) < 12:
        continue  # silent
    s.sendto(data[:2] + bytes([0x81, 0x80 | rcode]) + data[4:6] + bytes(6) + data[12:], peer)
PY
: > "$work/queries"
start_stub() { ip netns exec "$S" python3 "$work/stub.py" "$1" "$2" "$work/queries" & pids+=($!); }
start_stub 127.0.0.1 3   # the system resolver: no such name
start_stub 127.0.0.2 3   # "Google": no such name
start_stub 127.0.0.3 -1  # "Cloudflare": silent
# 127.0.0.4 ("Quad9") has nothing bound: refused
start_stub 127.0.0.5 0   # "OpenDNS": answers
mkdir -p "/etc/netns/$S"
echo "nameserver 127.0.0.1" > "/etc/netns/$S/resolv.conf"

# ---- the daemons ---------------------------------------------------------------------------------
wait_for() {  # wait_for FILE TEXT
  for _ in $(seq 1 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
started=
start_daemon() {  # start_daemon NS NAME: its pid in $started
  mkdir -p "$work/$2"
  ip netns exec "$1" env HOME="$work/$2" ONDACD_MODE=user "$ondacd" > "$work/$2.log" 2>&1 &
  started=$!
  pids+=("$started")
  wait_for "$work/$2.log" "ondacd ready" || abort "the $2 daemon did not start: $(tail -3 "$work/$2.log")"
}
start_daemon "$C" client
# The sealed daemon's public resolvers are the loopback stubs: stored before its real start.
start_daemon "$S" sealed
kill "$started"; wait "$started" 2>/dev/null
sqlite3 "$work/sealed/.ondac/daemon.db" \
  "INSERT OR REPLACE INTO daemon_settings (key, value) VALUES ('dns_public_resolvers', '[\"127.0.0.2\",\"127.0.0.3\",\"127.0.0.4\",\"127.0.0.5\"]')" \
  || abort "storing the public resolvers"
: > "$work/sealed.log"
start_daemon "$S" sealed
cs=$work/client/.ondac/daemon.sock
ss=$work/sealed/.ondac/daemon.sock

# ---- sealed namespace: dns, vpn, trace to a name nobody knows -------------------------------------
"$ondac" --socket "$ss" dns > "$work/dns.out" 2>&1; st=$?
check "dns exits 0" [ $st = 0 ]
check "dns lists the five resolvers in order" [ "$(awk 'NR>1{print $2}' "$work/dns.out" | tr '\n' ' ')" = "System Google Cloudflare Quad9 OpenDNS " ]
check "System and Google answer no such name" [ "$(grep -c 'response code 3$' "$work/dns.out")" = 2 ]
check "Cloudflare is silent" has "$work/dns.out" '^127\.0\.0\.3 .*no_answer \* no answer through lo$'
check "Quad9 refuses" has "$work/dns.out" '^127\.0\.0\.4 .*no_answer \* refused through lo$'
check "OpenDNS answers" has "$work/dns.out" '^127\.0\.0\.5 .*answered  [0-9]+\.[0-9] ms ?$'
before=$(wc -l < "$work/queries")
"$ondac" --socket "$ss" dns bad_name > "$work/bad.out" 2>&1; st=$?
check "dns bad_name exits 2" [ $st = 2 ]
check "dns bad_name names the rule" has "$work/bad.out" "'name' must be a host name"
check "the stubs saw no query for bad_name" [ "$(wc -l < "$work/queries")" = "$before" ]
"$ondac" --socket "$ss" vpn 10.8.0.5 > "$work/vpn.out" 2>&1; st=$?
check "vpn exits 0" [ $st = 0 ]
check "tun7 is a full tunnel" has "$work/vpn.out" '^"tun7" null "full" tunnel \[\]$'
check "vpnx is a split tunnel" has "$work/vpn.out" '^"vpnx" null "split" tunnel \["10\.8\.0\.0/24"\]$'
check "vpn ends with the target's route" [ "$(tail -1 "$work/vpn.out")" = '"10.8.0.5" ("10.8.0.5") via "vpnx" gateway null' ]
"$ondac" --socket "$ss" trace no.such.test > "$work/nx.out" 2> "$work/nx.err"; st=$?
check "trace no.such.test exits 3" [ $st = 3 ]
check "trace no.such.test cannot resolve" has "$work/nx.err" 'cannot resolve no\.such\.test: '
check "trace no.such.test prints nothing" [ ! -s "$work/nx.out" ]

# ---- client namespace: traces ---------------------------------------------------------------------
trace_checks() {  # trace_checks OUT LABEL
  for p in 0 1 2; do
    check "$2: hop 1.$p from the router, time exceeded" has "$1" "^hop  1\.$p \"10\.200\.1\.1\" [0-9.]+ ms type 11 code 0$"
    check "$2: hop 2.$p from the target, echo reply" has "$1" "^hop  2\.$p \"10\.200\.2\.2\" [0-9.]+ ms type 0 code 0$"
  done
  check "$2: 60 timed pings" [ "$(grep -cE '^ping +[0-9]+ [0-9.]+ ms$' "$1")" = 60 ]
  check "$2: finished" [ "$(tail -1 "$1")" = 'done: "finished" null' ]
}
"$ondac" --socket "$cs" trace 10.200.2.2 > "$work/raw.out" 2>&1 & t1=$!
"$ondac" --socket "$cs" trace 10.200.3.3 > "$work/unreach.out" 2>&1 & t2=$!
wait $t1; check "trace over the raw socket exits 0" [ $? = 0 ]
wait $t2; check "trace to an unreachable net exits 0" [ $? = 0 ]
trace_checks "$work/raw.out" "raw socket"
check "an unreachable route ends the trace at hop 1" [ "$(grep -c '^hop' "$work/unreach.out")" = 3 ]
check "the router says unreachable" has "$work/unreach.out" '^hop  1\.0 "10\.200\.1\.1" [0-9.]+ ms type 3 code [0-9]+$'

ip netns exec "$C" sysctl -qw net.ipv4.ping_group_range="0 2147483647" || abort "opening ping_group_range"
"$ondac" --socket "$cs" trace 10.200.2.2 > "$work/dgram.out" 2>&1; check "trace over the datagram socket exits 0" [ $? = 0 ]
trace_checks "$work/dgram.out" "datagram socket"

ip netns exec "$T" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 || abort "silencing the target"
"$ondac" --socket "$cs" trace 10.200.2.2 > "$work/silent.out" 2>&1; check "trace to a silent target exits 0" [ $? = 0 ]
check "three silent hops end the trace after hop 4" [ "$(grep -c '^hop' "$work/silent.out")" = 12 ]
check "a silent target's pings have no time" [ "$(grep -cE '^ping +[0-9]+ \*$' "$work/silent.out")" = 60 ]

if [ $lab_fail != 0 ]; then
  for f in "$work"/*.out "$work"/*.err; do echo "== $f"; cat "$f"; done
fi
exit $lab_fail
