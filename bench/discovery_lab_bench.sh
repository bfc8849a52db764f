#!/usr/bin/env bash
# Discovery across a whole /24 lab LAN with the five HTTP printers: the
# engine's --discover-only wall time against the lower bound of its probe
# schedule, and nmap's TCP connect scan of the same hosts and ports as a
# yardstick. Needs root (the lab's network namespaces); not run in CI.
#
#     bench/discovery_lab_bench.sh [path/to/qv-scanner-engine]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
engine=${1:-$top/build/qv-scanner-engine}
[ -x "$engine" ] || { echo "no engine at $engine (build first, or pass its path)" >&2; exit 2; }
command -v nmap >/dev/null || { echo "nmap is missing (tools/install-deps.sh)" >&2; exit 2; }

# What runs in the scanner namespace. The engine's stderr goes to a file so
# that only the numbers reach the terminal.
measure=$(cat <<'INNER'
set -euo pipefail
ports=80,3030,18910,7125,8883,4408,4409
calc() { awk "BEGIN { print $1 }"; }
since() { calc "$(date +%s.%N) - $1"; }
hosts=$(( (1 << (32 - LAB_PREFIX_LEN)) - 3 ))  # the subnet's hosts but the scanner
log=$(mktemp)
start=$(date +%s.%N)
set +e
"$ENGINE" --scan --discover-only 2>"$log" >/dev/null
code=$?
set -e
engine_s=$(since "$start")
found=$(grep -c '^FOUND ' "$log" || true)
rm -f "$log"

# Every host's first port may wait 1000 ms, its six others 250 ms each; five
# hosts are probed at a time.
bound_s=$(calc "$hosts * (1.0 + 6 * 0.25) / 5")

start=$(date +%s.%N)
nmap -sT -n -p "$ports" --exclude "$LAB_SCANNER_ADDR" "$LAB_NETWORK/$LAB_PREFIX_LEN" >/dev/null
nmap_s=$(since "$start")
start=$(date +%s.%N)
nmap -sT -n -Pn -p "$ports" --exclude "$LAB_SCANNER_ADDR" "$LAB_NETWORK/$LAB_PREFIX_LEN" >/dev/null
nmap_pn_s=$(since "$start")

printf 'hosts probed                 %d x 7 ports\n' "$hosts"
printf 'engine --discover-only       %7.1f s  (exit %d, %d FOUND lines)\n' "$engine_s" "$code" "$found"
printf 'schedule lower bound         %7.1f s  (hosts x 2.5 s / 5 slots)\n' "$bound_s"
printf 'engine / lower bound         %7.2f\n' "$(calc "$engine_s / $bound_s")"
printf 'nmap -sT                     %7.1f s  (ARP host discovery first)\n' "$nmap_s"
printf 'nmap -sT -Pn                 %7.1f s  (every host probed)\n' "$nmap_pn_s"
INNER
)

exec /usr/bin/python3 "$top/lab/run_lab_test.py" --timeout 400 \
  --printer moonraker --printer octoprint --printer tinymaker --printer prusalink \
  --printer "prusalink_digest --user lab --password lab-secret" \
  -- env ENGINE="$engine" bash -c "$measure" 2> >(grep -v '^\[p[0-9]' >&2)
