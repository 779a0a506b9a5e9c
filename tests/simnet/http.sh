#!/usr/bin/env bash
# The LAN's HTTP server as the update launcher uses it: busybox wget from the
# panel, whole transfers, a 503 and transfers cut short by fault lines.
# Run with: --lan-host 192.168.1.1/24 --http-server WWW, and WWW as argument.
source "${BASH_SOURCE[0]%/*}/lib.sh"

WWW=$1
URL=http://192.168.1.1/v2.cpio
OUT=/tmp/v2.cpio
size=300001 # odd: half of it rounds down

ip address add 192.168.1.50/24 dev eth0
head -c "$size" /dev/urandom >"$WWW/v2.cpio"

check_eq "wget and cpio are busybox's" "/usr/bin/busybox /usr/bin/busybox" \
  "$(readlink -f "$(type -P wget)") $(readlink -f "$(type -P cpio)")"

# The server runs in the LAN namespace: nothing listens in the panel's own
# namespace, the sandbox's is not the host's either.
http_pid=$(<"$PANELSIM_STATE/net/httpd.pid")
check_eq "server in the LAN namespace" "$(readlink "/proc/$(<"$PANELSIM_STATE/net/lan.pid")/ns/net")" \
  "$(readlink "/proc/$http_pid/ns/net")"
check_eq "nothing listens beside the panel" "" "$(ss -Hltn)"

# Requests are counted by the server: row N is request N. Each fetch starts
# with FILE holding "old".
#   fault line | wget status | FILE afterwards (old, or N first bytes) | wget's message | log line
cases=(
  "|0|$size||http: GET /v2.cpio 200 len=$size"
  "fail http 2|1|old|wget: server returned error: HTTP/1.0 503 Service Unavailable|http: GET /v2.cpio 503"
  "cut http 3|1|150000|wget: connection closed prematurely|http: GET /v2.cpio 200 len=$size cut after 150000 bytes"
  "cut http 4 1000|1|1000|wget: connection closed prematurely|http: GET /v2.cpio 200 len=$size cut after 1000 bytes"
  "cut http 5 0|1|0|wget: connection closed prematurely|http: GET /v2.cpio 200 len=$size cut after 0 bytes"
  "|0|$size||http: GET /v2.cpio 200 len=$size"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r fault status kept message logline <<<"$row"
  n=$((n + 1))
  [[ -z $fault ]] || echo "$fault" >>"$PANELSIM_STATE/faults"
  echo old >"$OUT"
  rc=0
  err=$(wget -q -O "$OUT" "$URL" 2>&1) || rc=$?
  check_eq "request $n (${fault:-no fault}): wget status" "$status" "$rc"
  check_eq "request $n: wget says" "$message" "$err"
  if [[ $kept == old ]]; then
    check_eq "request $n: FILE untouched" old "$(cat "$OUT")"
  else
    check_eq "request $n: FILE size" "$kept" "$(stat -c %s "$OUT")"
    check "request $n: FILE holds the first bytes" cmp -s -n "$kept" "$OUT" "$WWW/v2.cpio"
  fi
  check_eq "request $n: log line" "$logline" "$(tail -n 1 "$PANELSIM_STATE/log")"
done

# Only files below the served directory (WWW's parent holds
# CTestTestfile.cmake), and only read.
for path in /nothing /v2.cpio/ / /../CTestTestfile.cmake /%2e%2e/CTestTestfile.cmake; do
  check_not "GET $path refused" wget -q -O /dev/null "http://192.168.1.1$path" 2>/dev/null
  check_eq "GET $path logged as 404" "http: GET $path 404" "$(tail -n 1 "$PANELSIM_STATE/log")"
done
check_not "POST refused" wget -q -O /dev/null --post-data x "$URL" 2>/dev/null
check "served file unchanged by the POST" cmp -s "$OUT" "$WWW/v2.cpio"

summary
