#!/usr/bin/env bash
# Installs what is missing, builds the host (debug with sanitizers, release)
# and armhf configurations, and runs every test; armhf tests run under
# qemu-arm. Everything that touches devices, shell tools or the network runs
# inside the panel simulator's sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "=== format"
scripts/check-format.sh

# A skipped test says why: its name and its output, for every skipped test.
skipped_tests() { # JUNIT-FILE
  [[ -f $1 ]] || return 0
  python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("skipped") is not None:
        out = (case.findtext("system-out") or "").strip() or "(no reason given)"
        print("skipped: %s\n  %s" % (case.get("name"), out.replace("\n", "\n  ")))
PY
}

# Files that git does not track, outside build/: a run must add none.
untracked() { git status --porcelain --ignored --untracked-files=all 2>/dev/null | grep -E '^(\?\?|!!) ' | grep -v -E '^.. "?build/' || true; }
untracked_before=$(untracked)

presets=(${PRESETS:-host-debug host-release armhf})
failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset: test"
  results=$PWD/build/$preset/test-results.xml
  rm -f "$results"
  ctest --preset "$preset" -j "$(nproc)" --timeout 900 --output-junit "$results" || failed+=("$preset")
  skipped_tests "$results"
done

written=$(comm -13 <(sort <<<"$untracked_before") <(untracked | sort))
if [[ -n $written ]]; then
  echo "the run wrote into the source tree:"
  echo "$written"
  failed+=("source tree")
fi

if ((${#failed[@]})); then
  echo "tests failed in: ${failed[*]}"
  exit 1
fi
echo "all tests passed in: ${presets[*]}"
