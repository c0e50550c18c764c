#!/usr/bin/env bash
# How closely the surface follows the data, against Open3D's screened Poisson at depth 9 on the
# same inputs in the same run. For every scan it runs tessela with default options, Open3D, and
# tessela once more with the triangle size factor (-x) that gives about Open3D's triangle count,
# and prints one line per run: the 95th percentile of the distance from the input points to the
# surface and, for the analytic shapes, of the distance from the surface's vertices to the true
# shape (both in thousandths of the cloud's bounding-box diagonal), triangles, wall time, peak
# memory, and from mesh_metrics.py the share of points left out, of invented area, of points
# whose nearest triangle faces the right way, non-manifold edges, the mean minimum angle and the
# share of triangles with a minimum angle under 20 degrees.
#
#   scripts/benchmark-precision.sh [--build-dir DIR] [--cases "torus bumps ..."] [--no-match]
#                                  [-- extra tessela options]
#
# Scans: torus, bumps (sphere with detail at two scales), box (sharp edges), noisy (sphere with
# 1 % noise) from scripts/precision_shapes.py; scene (GenerateScan's 100,000-point scanner scene:
# rows, range noise, occlusions, holes); bunny (data/bunny.ply). DIR (default build) must hold
# tessela and benchmarks/GenerateScan (-DTESSELA_BUILD_BENCHMARKS=ON). Needs python3-open3d and
# python3-scipy; figures from ../shared/tools/mesh_metrics.py or $MESH_METRICS.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cases="torus bumps box noisy scene bunny"
match=1
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --no-match) match=0; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
tessela=$(realpath "$build_dir/tessela")
metrics=${MESH_METRICS:-../shared/tools/mesh_metrics.py}
# A worktree sits one folder deeper than the main checkout.
[ -f "$metrics" ] || metrics=../../shared/tools/mesh_metrics.py
shapes=scripts/precision_shapes.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed NAME COMMAND...: runs a command under GNU time; leaves "wall kilobytes" in $work/NAME.time.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" >"$work/$name.log" 2>&1 || true
}

# report CASE RUN CLOUD MESH TRUTH: one table line.
report() {
  local case=$1 run=$2 cloud=$3 mesh=$4 truth=$5
  read -r wall kilobytes < <(tail -n 1 "$work/$run.time")
  if [ ! -s "$mesh" ]; then
    printf '%-6s %-14s run failed, see the log:\n' "$case" "$run"
    tail -n 3 "$work/$run.log"
    return
  fi
  local truthFigures="- -"
  [ "$truth" = - ] || truthFigures=$(/usr/bin/python3 "$shapes" truth "$truth" "$mesh")
  # mesh_metrics knows the torus and the unit sphere: the orientation column against their
  # outward normals (the other scans carry no normals to compare with).
  local truthOption=()
  case $truth in
    torus) truthOption=(--truth torus) ;;
    noisy) truthOption=(--truth sphere) ;;
  esac
  /usr/bin/python3 "$metrics" "$cloud" "$mesh" "${truthOption[@]}" --json >"$work/$run.json"
  /usr/bin/python3 - "$work/$run.json" "$case" "$run" "$wall" "$kilobytes" $truthFigures <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
case, run, wall, kb, tp95, tmax = sys.argv[2:8]
diag = m["diag"]
permille = lambda v: "-" if v == "-" else "%.3f" % (1000.0 * float(v) / diag)
pct = lambda v: "-" if v in (None, "") else "%.2f" % (100.0 * float(v))
print("%-6s %-14s %8.3f %8s %8s %8d %7.1f %7.0f %6s %6s %6s %4s %6.1f %6s" % (
    case, run, 1000.0 * m["c2m_p95_rel"], permille(tp95), permille(tmax), m["tris"], float(wall),
    float(kb) / 1024, pct(m["lost_points"]), pct(m["far_area"]), pct(m["normal_agree"]),
    m["nonmanifold_edges"], m["minang_mean"], pct(m["minang_lt20"])))
EOF
}

triangles() {
  /usr/bin/python3 -c "import open3d as o3d, sys; print(len(o3d.io.read_triangle_mesh(sys.argv[1]).triangles))" "$1"
}

printf '%-6s %-14s %8s %8s %8s %8s %7s %7s %6s %6s %6s %4s %6s %6s\n' case run "p95 ‰" \
  "truth95" "truthmax" triangles "wall s" "peak MB" "lost%" "inv%" "orient" "nm" "minang" "<20%"
for case in $cases; do
  truth=-
  case $case in
    torus | bumps | box | noisy)
      cloud=$work/$case.ply
      /usr/bin/python3 "$shapes" generate "$case" "$cloud"
      truth=$case
      ;;
    scene)
      cloud=$work/scene.ply
      "$build_dir/benchmarks/GenerateScan" 100000 "$cloud" scene >/dev/null
      ;;
    bunny) cloud=data/bunny.ply ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac

  timed "$case-tessela" "$tessela" -i "$cloud" -o "$work/$case-tessela.ply" "${extra[@]}"
  report "$case" "$case-tessela" "$cloud" "$work/$case-tessela.ply" "$truth"

  timed "$case-open3d" /usr/bin/python3 -c "
import sys, numpy as np, open3d as o3d
cloud = o3d.io.read_point_cloud(sys.argv[1])
cloud.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(20))
cloud.orient_normals_consistent_tangent_plane(20)
mesh, density = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(cloud, depth=9)
d = np.asarray(density)
mesh.remove_vertices_by_mask(d < np.quantile(d, 0.02))
o3d.io.write_triangle_mesh(sys.argv[2], mesh)" "$cloud" "$work/$case-open3d.ply"
  report "$case" "$case-open3d" "$cloud" "$work/$case-open3d.ply" "$truth"

  if [ "$match" = 1 ] && [ -s "$work/$case-tessela.ply" ] && [ -s "$work/$case-open3d.ply" ]; then
    # The triangle count grows with the square of the factor.
    ours=$(triangles "$work/$case-tessela.ply")
    theirs=$(triangles "$work/$case-open3d.ply")
    x=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", sqrt(b / a) }')
    timed "$case-tessela-x$x" "$tessela" -i "$cloud" -o "$work/$case-matched.ply" -x "$x" "${extra[@]}"
    report "$case" "$case-tessela-x$x" "$cloud" "$work/$case-matched.ply" "$truth"
  fi
done
