#!/usr/bin/env bash
# How often the engine wakes up while it observes one printer: a lab LAN with
# one simulated Moonraker printer, the engine scanning it for 60 s, and two
# windows inside that observation. The first (20 s, undisturbed) counts the
# engine's voluntary context switches (each one a thread that blocked and was
# woken again) and its CPU time from /proc; the second (20 s) attaches
# `strace -c -f` and counts the blocking calls behind those wake-ups. The
# whole run is also timed by /usr/bin/time -v. Needs root (the lab's network
# namespaces); not run in CI.
#
#     bench/observation_wakeups.sh [path/to/qv-scanner-engine]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
engine=${1:-$top/build/qv-scanner-engine}
[ -x "$engine" ] || { echo "no engine at $engine (build first, or pass its path)" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is missing (tools/install-deps.sh)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 2; }

# What runs in the scanner namespace.
measure=$(cat <<'INNER'
set -euo pipefail
window=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
calc() { awk "BEGIN { printf \"%.1f\", $1 }"; }

# Sums over the engine's threads: voluntary and involuntary context switches,
# then user plus system CPU ticks.
counters() {
  local pid=$1 voluntary=0 involuntary=0 ticks=0 task v n
  for task in /proc/"$pid"/task/*; do
    v=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)
    n=$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)
    voluntary=$((voluntary + ${v:-0}))
    involuntary=$((involuntary + ${n:-0}))
  done
  # utime and stime: fields 14 and 15, counted after the command's closing parenthesis.
  ticks=$(sed 's/.*) //' /proc/"$pid"/stat | awk '{ print $12 + $13 }')
  echo "$voluntary $involuntary $ticks"
}

/usr/bin/time -v -o "$work/time" "$ENGINE" --scan --target "$LAB_PRINTER_0" --port 7125 --seconds 60 \
  >/dev/null 2>"$work/err" &
timer=$!
for _ in $(seq 1 300); do
  grep -q '^Observing ' "$work/err" && break
  sleep 0.1
done
grep -q '^Observing ' "$work/err" || { cat "$work/err" >&2; echo "the engine never began observing" >&2; exit 1; }
pid=$(pgrep -P "$timer" | head -n 1)
sleep 3  # past the connection's first polls

read -r v0 n0 t0 < <(counters "$pid")
started=$(date +%s.%N)
sleep "$window"
read -r v1 n1 t1 < <(counters "$pid")
seconds=$(calc "$(date +%s.%N) - $started")
threads=$(ls /proc/"$pid"/task | wc -l)
hz=$(getconf CLK_TCK)

timeout -s INT "$window" strace -c -f -q -p "$pid" -o "$work/strace" 2>/dev/null || true
wait "$timer" || true

# strace -c columns: % time, seconds, usecs/call, calls, [errors,] syscall.
count() { awk -v name="$1" '$NF == name { print $4; found = 1 } END { if (!found) print 0 }' "$work/strace"; }
sleeps=$(count clock_nanosleep)
futexes=$(count futex)
polls=$(( $(count poll) + $(count ppoll) ))

printf 'observation of one Moonraker printer (2 s polls), %s threads\n' "$threads"
printf 'wake-ups (voluntary context switches)  %7.1f /s  over %s s\n' "$(calc "($v1 - $v0) / $seconds")" "$seconds"
printf 'context switches per minute            %7.0f voluntary, %.0f involuntary\n' \
  "$(calc "($v1 - $v0) * 60 / $seconds")" "$(calc "($n1 - $n0) * 60 / $seconds")"
printf 'CPU                                    %7.2f %% of a core\n' "$(calc "($t1 - $t0) * 100 / $hz / $seconds")"
printf 'strace -c -f, %s s: clock_nanosleep    %7.1f /s  (%d calls)\n' "$window" "$(calc "$sleeps / $window")" "$sleeps"
printf '                     futex             %7.1f /s  (%d calls)\n' "$(calc "$futexes / $window")" "$futexes"
printf '                     poll and ppoll    %7.1f /s  (%d calls)\n' "$(calc "$polls / $window")" "$polls"
whole=$(awk -F': ' '/Voluntary context switches/ { v = $2 } /Elapsed \(wall clock\)/ { e = $2 }
  END { n = split(e, p, ":"); s = p[n] + (n > 1 ? p[n-1] * 60 : 0) + (n > 2 ? p[n-2] * 3600 : 0);
        printf "%d voluntary context switches in %.1f s", v, s }' "$work/time")
printf 'whole run (/usr/bin/time -v)           %s\n' "$whole"
INNER
)

exec /usr/bin/python3 "$top/lab/run_lab_test.py" --timeout 150 \
  --printer "moonraker --job-seconds 600" \
  -- env ENGINE="$engine" bash -c "$measure" 2> >(grep -v '^\[p[0-9]' >&2)
