#!/usr/bin/env bash
# Installs with apt-get exactly the Debian packages Tessela needs that are missing, plus any
# packages named as arguments. Quick and
# quiet when everything is present; runs 'apt-get update' only when something must be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang llvm libclang-rt-14-dev
  libvtk9-dev libtclap-dev libinsighttoolkit5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  liblzf-dev libjsoncpp-dev
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest
  time
  slurm-wlm munge
)
# Scripts that need more (the benchmarks' Python scorers, the offscreen renderer) name their
# extra packages as arguments.
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
