#!/usr/bin/env bash
# Installs what is missing, builds the engine and runs its main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The whole tree, and by name what the main job runs: the test-only
# qv-scanner-engine-lab and the lab's CA, from which the lab's Bambu printer
# takes its certificate and which that engine trusts.
cmake --build "$build" -j "$(nproc)" --target all qv-scanner-engine-lab lab_ca
echo "Built $build/qv-scanner-engine and the test-only $build/qv-scanner-engine-lab"
"$top/tools/main-job-lab.sh" "$build/qv-scanner-engine-lab" "$build/lab-ca"
