#!/usr/bin/env bash
# Installs what is missing, builds the engine and runs its main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "Built $build/qv-scanner-engine"
"$top/tools/main-job-lab.sh" "$build/qv-scanner-engine"
