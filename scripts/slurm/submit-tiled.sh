#!/usr/bin/env bash
# A tiled reconstruction on a Slurm cluster:
#   submit-tiled.sh INPUT OUTPUT PLAN TILES [extra tessela options...]
# makes the plan here (it reads the input once, on a machine that can hold it), then submits the
# tiles as one job array (tile.sbatch, one task per tile) and the stitch (stitch.sbatch) as a job
# that starts once every tile has succeeded. TILES is a number or "auto". The extra options are
# the reconstruction options of a single run (-t, -b, -s, ...); they go into the plan. The plan's
# folder must be visible to every node. Set TESSELA to the program when it is not on the PATH,
# and SBATCH_OPTIONS for options of every job (partition, account, time, memory). Prints the two
# job ids.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 INPUT OUTPUT PLAN TILES [tessela options...]" >&2
  exit 2
fi
input=$1
output=$2
plan=$3
tiles=$4
shift 4
here="$(cd "$(dirname "$0")" && pwd)"
tessela="${TESSELA:-tessela}"

status=0
"$tessela" -i "$input" --plan "$plan" --tiles "$tiles" "$@" || status=$?
if [ "$status" -ne 1 ]; then
  echo "The plan could not be made" >&2
  exit 1
fi
count=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["tile_list"]))' "$plan")
plan=$(cd "$(dirname "$plan")" && pwd)/$(basename "$plan")
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac

export TESSELA="$tessela" TESSELA_PLAN="$plan" TESSELA_OUTPUT="$output"
# shellcheck disable=SC2086
tiles_job=$(sbatch --parsable ${SBATCH_OPTIONS:-} --export=ALL --array="0-$((count - 1))" \
  "$here/tile.sbatch")
tiles_job=${tiles_job%%;*}
# shellcheck disable=SC2086
stitch_job=$(sbatch --parsable ${SBATCH_OPTIONS:-} --export=ALL \
  --dependency="afterok:$tiles_job" --kill-on-invalid-dep=yes "$here/stitch.sbatch")
stitch_job=${stitch_job%%;*}
echo "tiles $tiles_job"
echo "stitch $stitch_job"
