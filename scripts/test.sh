#!/usr/bin/env bash
# The test command: installs the packages the build and the checkers need,
# builds, and runs the whole test suite.  SANITIZE=1 builds with ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_DEPS:-0}" != 1 ]; then bash scripts/install-deps.sh; fi
if [ "${SANITIZE:-0}" = 1 ]; then
  export BUILD_DIR=${BUILD_DIR:-build-sanitize}
  bash scripts/build.sh -DTORV_SANITIZE=ON
  export ASAN_OPTIONS=detect_leaks=1
  # Quoted: the sanitizers part their options at blanks and colons.
  export LSAN_OPTIONS="suppressions='$PWD/tests/lsan.supp'"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  export BUILD_DIR=${BUILD_DIR:-build}
  bash scripts/build.sh
fi
# The fuzz targets run briefly (FUZZ_SECONDS each, at once; FUZZ=0 skips them)
# before the tests; a finding fails the whole command after the test summary.
fuzz_status=0
if [ "${FUZZ:-1}" != 0 ]; then
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || fuzz_status=$?
fi
# Each test's time limit is set in the build (TORV_TEST_TIMEOUT).
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
if [ "$fuzz_status" != 0 ]; then
  echo "FUZZ FINDINGS: see the fuzz report above the tests (build-fuzz/findings/)" >&2
  exit "$fuzz_status"
fi
