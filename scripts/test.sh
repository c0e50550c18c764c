#!/usr/bin/env bash
# Installs what is missing, builds Tessela three times and runs the tests: every test in an
# optimised build and in an AddressSanitizer + UndefinedBehaviorSanitizer build, and the tests of
# the threaded stages (label "threaded") in a ThreadSanitizer build. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

echo "== Optimised build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== Sanitizer build (address, undefined)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The Python module is left out of the sanitizer builds: the interpreter that loads it is not
# instrumented; the module's tests run in the optimised build.
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Sanitize -DTESSELA_SANITIZE=ON \
  -DTESSELA_BUILD_PYTHON=OFF -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g"

echo "== ThreadSanitizer build (tests of the threaded stages)"
unset ASAN_OPTIONS UBSAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
run_suite build-thread -DCMAKE_BUILD_TYPE=Tsan -DTESSELA_SANITIZE_THREAD=ON \
  -DTESSELA_BUILD_PYTHON=OFF -DCMAKE_CXX_FLAGS_TSAN="-O1 -g" -DCMAKE_C_FLAGS_TSAN="-O1 -g"
