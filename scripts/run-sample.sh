#!/usr/bin/env bash
# Installs what is missing, builds Tessela and reconstructs the bundled sample scan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tessela

mkdir -p output
set +e
build/tessela -i data/bunny.ply -o output/bunny_surface.ply -t 0
status=$?
set -e
# The program ends with 1 on success and 0 on failure.
if [ "$status" -eq 1 ]; then
  echo "Surface written to output/bunny_surface.ply"
else
  echo "Reconstruction failed (exit status $status)" >&2
  exit 1
fi
