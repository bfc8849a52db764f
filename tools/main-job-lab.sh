#!/usr/bin/env bash
# The engine's main job on the printer lab: one simulated printer of each HTTP
# family (Moonraker, OctoPrint, TinyMaker, PrusaLink) on a private LAN, and a
# scan of that LAN exactly as a parent process runs it. Shows the engine's
# standard error (what the scanner found and observed) and the number of
# trace lines it wrote on standard output; the lab is removed afterwards.
# Needs root (network namespaces).
#
#     tools/main-job-lab.sh [path/to/qv-scanner-engine]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
engine=${1:-$top/build/qv-scanner-engine}
[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "The printer lab needs root (network namespaces); skipped." >&2
  exit 0
fi

# The scanner's subnet shrinks to a /28 so that the sweep of the LAN takes
# seconds; the printers sit at .10 to .13 inside it.
small_lan='ip addr del $LAB_SCANNER_ADDR/$LAB_PREFIX_LEN dev eth0 &&
  ip addr add $LAB_SCANNER_ADDR/28 dev eth0 && ip route replace default via $LAB_GATEWAY'

scan='echo "== qv-scanner-engine --scan on $LAB_NETWORK/28 (printers: $LAB_PRINTERS)" >&2
set +e
"$ENGINE" --scan | wc -l > "$TRACE_COUNT"
code=${PIPESTATUS[0]}
set -e
echo "== exit code $code; $(cat "$TRACE_COUNT") trace lines on standard output" >&2
exit "$code"'

count=$(mktemp)
trap 'rm -f "$count"' EXIT
set +e
/usr/bin/python3 "$top/lab/run_lab_test.py" --timeout 400 \
  --printer moonraker --printer octoprint --printer tinymaker --printer prusalink \
  --scanner-setup "$small_lan" \
  -- env ENGINE="$engine" TRACE_COUNT="$count" bash -c "$scan" 2> >(grep -v '^\[p[0-9]' >&2)
code=$?
set -e
wait
# 0: printers observed; 3: none observed. Anything else is a failure of the
# engine (1, 2) or of the lab (124 time-out, 125 not built).
case $code in
  0 | 3) exit 0 ;;
  *) echo "main job on the lab failed with exit code $code" >&2; exit 1 ;;
esac
