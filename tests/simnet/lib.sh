# shellcheck shell=bash
# Shared helpers of the simulator network tests: checks that count and a
# summary line. Source it, call checks, end with `summary`.
passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail_check() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

# check NAME CMD [ARGS...]: CMD must succeed.
check() {
  local name=$1
  shift
  if "$@"; then pass; else fail_check "$name"; fi
}

# check_not NAME CMD [ARGS...]: CMD must fail.
check_not() {
  local name=$1
  shift
  if "$@"; then fail_check "$name"; else pass; fi
}

# check_eq NAME EXPECTED ACTUAL
check_eq() {
  if [[ $2 == "$3" ]]; then pass; else fail_check "$1: expected '$2', got '$3'"; fi
}

summary() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

SIM_NET=$(cd "${BASH_SOURCE[0]%/*}/../../sim/net" && pwd)
lan() { "$SIM_NET/lan.sh" "$@"; }

# Interface facts from the kernel (not /sys, which may show another
# namespace's view).
if_flags() { ip -o link show "$1" 2>/dev/null | sed -n 's/^[0-9]*: [^:]*: <\([^>]*\)>.*/\1/p'; }
has_flag() { [[ ,$(if_flags "$1"), == *,"$2",* ]]; }
ipv4_of() { ip -o -4 address show dev "$1" | awk '{ print $4 }'; }
mac_of() { ip -o link show "$1" | sed -n 's/.* link\/ether \([0-9a-f:]*\) .*/\1/p'; }

# alive PID: running, not a zombie that its new parent has yet to reap (a
# stopped daemon's parent is the sandbox's PID 1).
alive() { [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
