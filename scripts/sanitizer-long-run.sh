#!/usr/bin/env bash
# Runs two long whole-program runs under AddressSanitizer + UndefinedBehaviorSanitizer, far longer
# than the test suite's inputs (so not part of CI's time budget): a reconstruction of a generated
# one-million-point scene scan and an alignment run of four moved views of a generated object.
# Any sanitizer report aborts the run and fails the script; each run's exit status, wall time and
# peak memory are printed.
#
#   scripts/sanitizer-long-run.sh [--build-dir DIR] [SCAN_POINTS [ALIGNMENT_POINTS]]
#
# SCAN_POINTS defaults to 1000000, ALIGNMENT_POINTS (points over the whole object, the views hold
# about twice as many in all) to 32000. The sanitizer build goes to build-sanitize-long (or DIR).
# The work folder is kept and named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-sanitize-long
if [ "${1:-}" = "--build-dir" ]; then
  build_dir=$2
  shift 2
fi
scan_points=${1:-1000000}
alignment_points=${2:-32000}

scripts/install-dependencies.sh

# The same flags as the sanitizer suite of scripts/test.sh; only the programs of the two runs
# are built.
echo "== Sanitizer build (address, undefined) in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DTESSELA_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g" -DCMAKE_C_FLAGS_SANITIZE="-O1 -g" \
  -DTESSELA_BUILD_TESTS=OFF -DTESSELA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target tessela GenerateScan GenerateAlignmentViews

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d)
bin=$(realpath "$build_dir")
failed=0

# run <name> <expected exit status> <command...>: runs the command under /usr/bin/time, keeps its
# output in $work/<name>.out and .err and reports whether it ended with the expected status (the
# tool exits with 1 on success) and without a sanitizer report.
run() {
  local name=$1 expected=$2
  shift 2
  local status=0
  /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$work/$name.time" || true
  if grep -qE "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:" "$work/$name.err"; then
    echo "$name: SANITIZER REPORT (see $work/$name.err)"
    grep -m 20 -E "ERROR:|runtime error:|^    #[0-9]" "$work/$name.err" || true
    failed=1
  elif [ "$status" -ne "$expected" ]; then
    echo "$name: exit status $status, expected $expected (see $work/$name.err)"
    tail -n 20 "$work/$name.err"
    failed=1
  else
    echo "$name: clean, exit status $status"
  fi
}

echo "== Generating a $scan_points-point scene scan"
"$bin/benchmarks/GenerateScan" "$scan_points" "$work/scan.ply" scene
echo "== Reconstruction of $scan_points points under the sanitizers"
run reconstruction 1 "$bin/tessela" -i "$work/scan.ply" -o "$work/surface.ply"

echo "== Generating four moved views, $alignment_points points over the object"
"$bin/benchmarks/GenerateAlignmentViews" "$alignment_points" "$work/views"
echo "== Alignment run under the sanitizers"
pushd "$work/views" >/dev/null
run alignment 1 "$bin/tessela" -a -i list.txt -o out
popd >/dev/null

echo "== Outputs and logs in $work"
if [ "$failed" -ne 0 ]; then
  echo "FAILED"
  exit 1
fi
echo "PASSED"
