#!/usr/bin/env bash
# Success rate of the merge run's alignment over random trials: two shapes, TRIALS trials each
# (default 20), three or four views (alternating), every view but the first rotated by 0-20
# degrees and shifted by 0-5 % of the shape's diagonal, scanner-like noise. A trial succeeds when
# every view ends within 0.5 point spacings RMS of its true place. Prints one line per trial and,
# per program, the success rate, the worst view's error (median, 90th percentile, largest), the
# aligning rounds and the wall time.
#
#   scripts/benchmark-alignment-trials.sh [build folder] [program to compare ...]
#
# The build folder (default build) must hold tessela and benchmarks/GenerateAlignmentTrial
# (configure with -DTESSELA_BUILD_BENCHMARKS=ON). POINTS sets the points over the whole object
# (default 6000, a few thousand a view), TRIALS the trials per shape.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
shift || true
programs=("$build/tessela" "$@")
generator="$build/benchmarks/GenerateAlignmentTrial"
points=${POINTS:-6000}
trials=${TRIALS:-20}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for program in "${programs[@]}"; do
  program=$(realpath "$program")
  results="$work/results-$(echo "$program" | md5sum | cut -c1-8).txt"
  : >"$results"
  for shape in ellipsoid block; do
    for ((t = 0; t < trials; ++t)); do
      views=$((3 + t % 2))
      trial="$work/$shape-$t"
      rm -rf "$trial"
      "$generator" make "$shape" $((1000 + t)) "$points" "$views" "$trial" >/dev/null
      start=$(date +%s.%N)
      (cd "$trial" && "$program" -a -i list.txt -o out >out.txt 2>err.txt) || true
      end=$(date +%s.%N)
      rounds=$(wc -l <"$trial/out/RMSchange.csv" 2>/dev/null || echo 0)
      worst=$("$generator" score "$trial" "$views" "$trial/out" | awk '/^worst/ {print $2}')
      initial=$("$generator" score "$trial" "$views" "$trial/out" | awk '/^start/ {print $2}')
      seconds=$(echo "$end - $start" | bc)
      echo "$shape $t views $views start $initial worst $worst rounds $rounds seconds $seconds" |
        tee -a "$results"
    done
  done
  echo "== $program"
  awk '{ n++; if ($8 != "inf" && $8 + 0 < 0.5) ok++; r += $10; s += $12 }
       END { printf "success %d / %d (%.0f %%)\n", ok, n, 100 * ok / n;
             printf "mean aligning rounds %.1f, mean time %.1f s\n", r / n, s / n }' "$results"
  awk '{ print ($8 == "inf" ? 1e9 : $8) }' "$results" | sort -g |
    awk '{ w[NR] = $1 } END {
      printf "worst view error, spacings: median %.3f, 90th percentile %.3f, largest %.3f\n",
        w[int((NR + 1) / 2)], w[int(0.9 * NR + 0.5)], w[NR] }'
done
