#!/usr/bin/env bash
# The policy-routing lab: a wg-quick style full tunnel (its default route in a table of its own,
# chosen by a firewall-mark rule, and main's default route suppressed) inside a network namespace
# this script creates. The namespace holds lo, a veth pair whose both ends stay in it, and one tun
# device nobody reads; nothing is sent anywhere: the checks only read the routing tables.
#
#   tests/tools/policy-lab.sh [BUILD_DIR]     (root; a few seconds)
#
# Exit 0: every check passed; 1: a check failed; 77: skipped (not root, no ip).
set -u

build=${1:-build/asan}
ondacd=$build/daemon/ondacd
ondac=$build/daemon/ondac
ondac_dev=$build/tools/ondac-dev/ondac-dev
lab_fail=0

skip() { echo "policy-lab: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root for network namespaces"
command -v ip >/dev/null || skip "needs ip (iproute2)"
for b in "$ondacd" "$ondac" "$ondac_dev"; do
  [ -x "$b" ] || { echo "policy-lab: build $b first"; exit 1; }
done

P=ondpol$$-ns
work=$(mktemp -d /tmp/policy-lab.XXXXXX)
daemon=

teardown() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  ip netns del "$P" 2>/dev/null
  rm -rf "$work"
}
trap teardown EXIT

abort() { echo "policy-lab: setup failed: $*"; exit 1; }
check() {  # check WHAT COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; lab_fail=1; fi
}
has() { grep -qE -- "$2" "$1"; }

ip netns add "$P" || abort "netns add"
ip -n "$P" link set lo up || abort "lo up"
ip -n "$P" link add lan0 type veth peer name lan1 || abort "veth lan0/lan1"
ip -n "$P" addr add 192.168.77.2/24 dev lan0 && ip -n "$P" link set lan0 up && ip -n "$P" link set lan1 up || abort "lan0"
ip -n "$P" route add default via 192.168.77.1 dev lan0 || abort "main default route"
ip -n "$P" tuntap add vpnw mode tun && ip -n "$P" link set vpnw up && ip -n "$P" addr add 10.66.0.2/32 dev vpnw || abort "vpnw"
# What wg-quick does for AllowedIPs 0.0.0.0/0 with table 51820 and fwmark 51820.
ip -n "$P" route add default dev vpnw table 51820 || abort "tunnel table"
ip -n "$P" rule add not fwmark 51820 table 51820 priority 32765 || abort "fwmark rule"
ip -n "$P" rule add table main suppress_prefixlength 0 priority 32764 || abort "suppress rule"
links=$(ip -n "$P" -o link show | awk -F': ' '{printf "%s ", $2}' | sed 's/@[^ ]*//g')
[ "$links" = "lo lan1 lan0 vpnw " ] || [ "$links" = "lo lan0 lan1 vpnw " ] || abort "the namespace holds: $links"
if ip -n "$P" route show table main | grep -q '^default' && ip -n "$P" route get 198.51.100.7 | grep -q 'dev vpnw'; then :
else abort "the kernel does not route through vpnw: $(ip -n "$P" route get 198.51.100.7)"; fi

ip netns exec "$P" "$ondac_dev" probe routes > "$work/routes.out" 2>&1
check "probe routes exits 0" [ $? = 0 ]
check "the tunnel's default route is unscoped" \
  has "$work/routes.out" '\{"destination":"0\.0\.0\.0","gateway":null,"interface":"vpnw","prefix":0,"scoped":false\}'
check "main's suppressed default route is scoped" \
  has "$work/routes.out" '\{"destination":"0\.0\.0\.0","gateway":"192\.168\.77\.1","interface":"lan0","prefix":0,"scoped":true\}'
check "main's own network stays unscoped" \
  has "$work/routes.out" '\{"destination":"192\.168\.77\.0","gateway":null,"interface":"lan0","prefix":24,"scoped":false\}'

mkdir -p "$work/home"
ip netns exec "$P" env HOME="$work/home" ONDACD_MODE=user "$ondacd" > "$work/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 1 300); do grep -q "ondacd ready" "$work/daemon.log" 2>/dev/null && break; sleep 0.1; done
grep -q "ondacd ready" "$work/daemon.log" || abort "the daemon did not start: $(tail -3 "$work/daemon.log")"
"$ondac" --socket "$work/home/.ondac/daemon.sock" vpn 198.51.100.7 > "$work/vpn.out" 2>&1; st=$?
check "vpn exits 0" [ $st = 0 ]
check "vpnw is a full tunnel" has "$work/vpn.out" '^"vpnw" null "full" tunnel \[\]$'
check "an outside address leaves through vpnw" \
  [ "$(tail -1 "$work/vpn.out")" = '"198.51.100.7" ("198.51.100.7") via "vpnw" gateway null' ]
"$ondac" --socket "$work/home/.ondac/daemon.sock" vpn 192.168.77.9 > "$work/lan.out" 2>&1
check "the local network stays on lan0" has "$work/lan.out" '^"192\.168\.77\.9" \("192\.168\.77\.9"\) via "lan0" gateway null$'

if [ $lab_fail != 0 ]; then
  for f in "$work"/*.out "$work"/daemon.log; do echo "== $f"; cat "$f"; done
fi
exit $lab_fail
