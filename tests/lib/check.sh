# Small assertion helpers for the end-to-end scripts. Source it, call the
# checks, and end with `summary`, which prints "N passed, N failed" and sets
# the exit status.
PASSED=0
FAILED=0
CASE=""

case_begin() { CASE="$1"; }

pass() { PASSED=$((PASSED + 1)); }
fail() {
  FAILED=$((FAILED + 1))
  printf 'FAIL [%s] %s\n' "$CASE" "$*" >&2
}

expect_eq() {  # what expected actual
  if [ "$2" = "$3" ]; then pass; else fail "$1: expected [$2], got [$3]"; fi
}

expect_true() {  # what command...
  local what="$1"
  shift
  if "$@"; then pass; else fail "$what"; fi
}

expect_false() {
  local what="$1"
  shift
  if "$@"; then fail "$what"; else pass; fi
}

# Lines of the simulator log with a given prefix, prefix removed.
log_lines() { sed -n "s/^$1: //p" "$PANELSIM_STATE/log"; }

summary() {
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}
