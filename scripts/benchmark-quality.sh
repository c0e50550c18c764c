#!/usr/bin/env bash
# Reconstructs generated scanner-like scenes and the bundled sample with default options and
# prints one table of how much of the data the surfaces keep: the share of input points left out
# (farther than 5 median spacings from the surface), the share of surface area invented (farther
# than 5 spacings from any point), the mean and largest distance from the points to the surface,
# the largest error against the analytic truth where there is one, and how many of the scene's
# objects are present. Figures from ../shared/tools/mesh_metrics.py (or $MESH_METRICS) and
# scripts/scene_objects.py.
#
#   scripts/benchmark-quality.sh [tessela-binary [extra tessela options...]]
#
# Without a binary it builds build/tessela. Scenes come from benchmarks/GenerateScene (see its
# header): rows (line-scanner rows over a sphere's upper half), objects (a table scene with
# objects of very different sizes and stray points), thin (thin handle, plate and rod), sparse
# (1,500 points on a torus), sphere (20,000 random points, noise 0.5 % of the radius).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh python3-open3d python3-scipy python3-vtk9 >/dev/null
metrics=${MESH_METRICS:-../shared/tools/mesh_metrics.py}
if [ $# -ge 1 ]; then
  tessela=$(realpath "$1")
  shift
else
  tessela=build/tessela
fi
if [ ! -x build/benchmarks/GenerateScene ] || [ "$tessela" = build/tessela ]; then
  if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSELA_BUILD_BENCHMARKS=ON \
      >/dev/null
  fi
  cmake --build build -j "$(nproc)" --target tessela GenerateScene >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scene name, truth for mesh_metrics ("-" for none), input cloud, labels ("-" for none)
cases=()
for scene in rows objects thin sparse sphere; do
  build/benchmarks/GenerateScene "$scene" "$work/$scene.ply" "$work/$scene.labels" >/dev/null
done
cases+=("rows hemisphere $work/rows.ply $work/rows.labels")
cases+=("objects - $work/objects.ply $work/objects.labels")
cases+=("thin - $work/thin.ply $work/thin.labels")
cases+=("sparse torus $work/sparse.ply $work/sparse.labels")
cases+=("sphere sphere $work/sphere.ply $work/sphere.labels")
cases+=("bunny - data/bunny.ply -")

printf '%-8s %7s %9s %9s %10s %10s %10s  %s\n' scene points "left out" invented "mean dist" \
  "max dist" "truth max" "objects present"
for entry in "${cases[@]}"; do
  read -r name truth cloud labels <<<"$entry"
  surface="$work/${name}_surface.ply"
  set +e
  "$tessela" -i "$cloud" -o "$surface" "$@" >"$work/$name.log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 1 ] || [ ! -s "$surface" ]; then
    printf '%-8s run failed (exit status %s), see the log:\n' "$name" "$status"
    tail -n 3 "$work/$name.log"
    continue
  fi
  truthOption=()
  if [ "$truth" != - ]; then
    truthOption=(--truth "$truth")
  fi
  /usr/bin/python3 "$metrics" "$cloud" "$surface" "${truthOption[@]}" --json >"$work/$name.json"
  objects="-"
  if [ "$labels" != - ]; then
    objects=$(/usr/bin/python3 scripts/scene_objects.py "$cloud" "$labels" "$surface")
  fi
  /usr/bin/python3 - "$work/$name.json" "$name" "$cloud" "$objects" <<'EOF'
import json, sys
import open3d as o3d
m = json.load(open(sys.argv[1]))
points = len(o3d.io.read_point_cloud(sys.argv[3]).points)
def pct(v):
    return "-" if v in (None, "") else "%.2f %%" % (100.0 * float(v))
def num(v):
    return "-" if v in (None, "") else "%.4g" % float(v)
print("%-8s %7d %9s %9s %10s %10s %10s  %s" % (sys.argv[2], points, pct(m["lost_points"]),
      pct(m["far_area"]), num(m["c2m_mean"]), num(m["c2m_max"]), num(m.get("truth_max")),
      sys.argv[4]))
EOF
done
