#!/usr/bin/env bash
# Draws docs/architecture.png: the layer libraries and which links which, as the build declares
# them (cmake --graphviz), without third-party libraries, tests or benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh graphviz >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_EXTERNAL_LIBS OFF)
set(GRAPHVIZ_INTERFACE_LIBS OFF)
set(GRAPHVIZ_GENERATE_PER_TARGET OFF)
set(GRAPHVIZ_GENERATE_DEPENDERS OFF)
set(GRAPHVIZ_IGNORE_TARGETS "^Test;^tessela_test;^Benchmark;^Generate;^Fuzz;^tessela_fuzz;^tessela_options$;^tessela_python")
OPTIONS
cmake -S . -B "$work/build" -G Ninja -DTESSELA_BUILD_TESTS=OFF >/dev/null
cp "$work/CMakeGraphVizOptions.cmake" "$work/build/"
(cd "$work/build" && cmake --graphviz=layers.dot . >/dev/null)
# Lowest layer at the bottom, as layers are usually drawn; the legend of node shapes goes.
python3 - "$work/build/layers.dot" "$work/layers.dot" <<'PYTHON'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r'subgraph clusterLegend \{.*?\n\}\n', '', text, flags=re.S)
text = re.sub(r'^digraph [^{]*\{', 'digraph layers {\n  node [fontname = "Helvetica"];', text, count=1, flags=re.M)
open(sys.argv[2], 'w').write(text)
PYTHON
dot -Tpng -Gdpi=110 "$work/layers.dot" -o docs/architecture.png
echo "wrote docs/architecture.png"
