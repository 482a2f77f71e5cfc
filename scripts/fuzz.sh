#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, ASan and UBSan into
# build-fuzz/ and runs each for SECONDS (default 300), all at once.
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]
#
# Each target starts from the seeds that tests/fuzz/seeds.cpp makes and the
# inputs kept by earlier runs (build-fuzz/corpus/TARGET).  A crash, a leak, a
# sanitizer report, a hang (-timeout) or an excessive allocation
# (-rss_limit_mb, -malloc_limit_mb) is a finding: the reproducer is kept in
# build-fuzz/findings/TARGET/, the end of the log is shown, and the script
# exits with status 1.  Reproduce one with
#   build-fuzz/tests/fuzz/TARGET_fuzz FILE
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECONDS_EACH=${1:-300}
shift || true
BUILD_DIR=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DTORV_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz \
  -DCMAKE_C_FLAGS_FUZZ="-O1 -g" -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g" >/dev/null
mkdir -p "$BUILD_DIR/logs"
if ! cmake --build "$BUILD_DIR" --target fuzz -j "$(nproc)" >"$BUILD_DIR/logs/build.log" 2>&1; then
  tail -n 60 "$BUILD_DIR/logs/build.log" >&2
  echo "fuzz: the build failed (log $BUILD_DIR/logs/build.log)" >&2
  exit 1
fi

if [ $# -gt 0 ]; then TARGETS=("$@"); else read -r -a TARGETS < <(tr ';' ' ' <"$BUILD_DIR/tests/fuzz/targets.txt"; echo); fi

SEEDS=$BUILD_DIR/fuzz-seeds
rm -rf "$SEEDS"
"$BUILD_DIR/tests/fuzz/fuzz_seeds" "$SEEDS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# Quoted: the sanitizers part their options at blanks and colons.
export LSAN_OPTIONS="suppressions='$ROOT/tests/lsan.supp'"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

declare -A PIDS
for t in "${TARGETS[@]}"; do
  exe=$BUILD_DIR/tests/fuzz/${t}_fuzz
  [ -x "$exe" ] || { echo "fuzz: no target $t" >&2; exit 1; }
  mkdir -p "$BUILD_DIR/corpus/$t" "$BUILD_DIR/findings/$t" "$BUILD_DIR/logs" "$SEEDS/$t"
  dirs=("$BUILD_DIR/corpus/$t" "$SEEDS/$t")
  "$exe" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/$t/" "${dirs[@]}" \
    >"$BUILD_DIR/logs/$t.log" 2>&1 &
  PIDS[$t]=$!
done

status=0
for t in "${TARGETS[@]}"; do
  if wait "${PIDS[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD_DIR/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $t: no findings in ${SECONDS_EACH} s ($runs runs)"
  else
    status=1
    echo "fuzz: $t: FINDING (log $BUILD_DIR/logs/$t.log, reproducer in $BUILD_DIR/findings/$t/)" >&2
    tail -n 40 "$BUILD_DIR/logs/$t.log" >&2
  fi
done
exit $status
