#!/usr/bin/env bash
# Times a whole alignment run and reports wall time, CPU time and peak resident memory: four
# overlapping views of a generated asymmetric object, three of them moved by rigid motions of 6
# to 10 degrees, about 60,000 points in all (or about twice the count given as the first
# argument, which is the number of points over the whole object).
set -euo pipefail
cd "$(dirname "$0")/.."

points=${1:-32000}
scripts/install-dependencies.sh
cmake -S . -B build-benchmark -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELA_BUILD_TESTS=OFF \
  -DTESSELA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-benchmark -j "$(nproc)" --target tessela GenerateAlignmentViews

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-benchmark/benchmarks/GenerateAlignmentViews "$points" "$work"

echo "== four moved views, $points points over the object"
(cd "$work" && /usr/bin/time -v "$OLDPWD/build-benchmark/tessela" --timings -a -i list.txt \
  -o out 2>"$work/time.txt" >"$work/out.txt") || true
grep -E "Total RMS move|Whole run|ICP alignment|MRF Regularisation  |Iteration surfaces" \
  "$work/out.txt" || true
grep -E "Elapsed \(wall clock\)|User time|System time|Maximum resident set size|Exit status" \
  "$work/time.txt"
