#!/usr/bin/env bash
# Reconstructs the bundled sample (data/bunny.ply) with default options and renders the result
# offscreen to docs/bunny_surface.png (or the file given as the first argument): the surface with
# its front faces light blue and its back faces orange, and the scanned points as dark dots.
# Installs what is missing (the build's packages, python3-vtk9 and xvfb; as root), builds
# tessela, and renders with the toolkit under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

picture=${1:-docs/bunny_surface.png}
scripts/install-dependencies.sh
# The renderer's own packages.
missing=()
for package in python3-vtk9 xvfb xauth; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "$(nproc)" --target tessela >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set +e
build/tessela -i data/bunny.ply -o "$work/bunny_surface.ply" >"$work/run.log" 2>&1
status=$?
set -e
# The program ends with 1 on success.
if [ "$status" -ne 1 ]; then
  tail -n 5 "$work/run.log" >&2
  echo "Reconstruction failed (exit status $status)" >&2
  exit 1
fi
grep -E "Points left out" "$work/run.log" || true

mkdir -p "$(dirname "$picture")"
xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 scripts/render_surface.py \
  "$work/bunny_surface.ply" data/bunny.ply "$picture" --size 560 420
echo "Picture written to $picture"
