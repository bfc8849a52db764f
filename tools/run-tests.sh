#!/usr/bin/env bash
# Runs every test: unit tests and printer-lab tests, in a sanitizer build;
# then the lab and gui tests again in the build users run (RelWithDebInfo,
# the build tools/main-job.sh makes), where timing races show that the
# sanitizer build's slower pace hides. Extra arguments go to both ctest runs.
# Lab tests create their own network namespaces and need root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"

sanitized="$top/build-asan"
cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE=ON -DTESSALINE_BENCH=ON >/dev/null
cmake --build "$sanitized" -j "$(nproc)"
optimized="$top/build"
cmake -S "$top" -B "$optimized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$optimized" -j "$(nproc)"

status=0
echo "== Every test, ASan+UBSan build ($sanitized)"
(
  cd "$sanitized"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --output-on-failure -j "$(nproc)" "$@"
) || status=1
echo "== Lab and gui tests, optimized build ($optimized)"
(
  cd "$optimized"
  ctest --output-on-failure -j "$(nproc)" -L 'lab|gui' "$@"
) || status=1
exit "$status"
