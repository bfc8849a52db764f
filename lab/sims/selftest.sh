#!/bin/bash
# Self-test of the printer-lab simulators. It re-runs itself inside a private
# network namespace whose only interface is loopback, so nothing it starts can
# reach the machine's real network. Needs root (unshare), curl and apache2.
#
#   bash lab/sims/selftest.sh          ends with "N passed, N failed"
set -u

if [ "${SIMS_SELFTEST_INNER:-}" != 1 ]; then
    exec env SIMS_SELFTEST_INNER=1 unshare --net --fork /bin/bash "$0" "$@"
fi
ip link set lo up

SIMS="$(cd "$(dirname "$0")" && pwd)"
PY=/usr/bin/python3
WORK="$(mktemp -d /tmp/sims-selftest.XXXXXX)"
passed=0
failed=0
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

check() { # description, command...
    local what="$1"; shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what" >&2
    fi
}

# start LOGNAME SIM ARGS...: starts lab/sims/SIM.py and waits for its READY line.
start() {
    local name="$1" sim="$2"; shift 2
    "$PY" "$SIMS/$sim.py" "$@" 2>"$WORK/$name.log" &
    local pid=$!
    pids+=("$pid")
    eval "pid_$name=$pid"
    for _ in $(seq 1 100); do
        grep -qx READY "$WORK/$name.log" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "FAIL: $name ($sim) did not become ready" >&2
    cat "$WORK/$name.log" >&2
    failed=$((failed + 1))
    return 1
}

# stopped NAME: SIGTERM ends the simulator with status 0.
stopped() {
    local pid_var="pid_$1"
    local pid="${!pid_var}"
    kill -TERM "$pid" && wait "$pid"
}

# json URL EXPR [curl args]: the body parses as JSON and EXPR (over d) holds.
json() {
    local url="$1" expr="$2"; shift 2
    curl -s -m 5 "$@" "$url" | "$PY" -c '
import json, sys
try:
    d = json.load(sys.stdin)
except ValueError:
    sys.exit(1)
sys.exit(0 if eval(sys.argv[1]) else 1)' "$expr"
}

# not_json URL [curl args]: a body arrives and does not parse as JSON (an
# empty answer is no answer, not bad JSON).
not_json() {
    local url="$1"; shift
    curl -s -m 5 "$@" "$url" | "$PY" -c '
import json, sys
body = sys.stdin.buffer.read()
if not body:
    sys.exit(1)
try:
    json.loads(body)
except ValueError:
    sys.exit(0)
sys.exit(1)'
}

fails() { # command...: the command fails
    ! "$@"
}

# eventually COMMAND...: the command passes within STATE_SECONDS, tried again
# every 0.1 s. A simulator's state is waited for, never slept for: on a busy
# machine a fixed pause ends before the state comes.
STATE_SECONDS=20
eventually() {
    local deadline=$((SECONDS + STATE_SECONDS))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

status_is() { # URL CODE [curl args]
    local url="$1" code="$2"; shift 2
    [ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' "$@" "$url")" = "$code" ]
}

header_has() { # URL REGEX [curl args]
    local url="$1" regex="$2"; shift 2
    curl -s -m 5 -D - -o /dev/null "$@" "$url" | tr -d '\r' | grep -qiE "$regex"
}

body_has() { # URL TEXT [curl args]
    local url="$1" text="$2"; shift 2
    curl -s -m 5 "$@" "$url" | grep -qF -- "$text"
}

JOB=(--start-after 0 --heat-seconds 0.5 --job-seconds 3 --layers 30)

# --- Moonraker ---------------------------------------------------------------
M=http://127.0.0.1:7125
start moon moonraker --address 127.0.0.1 "${JOB[@]}" --tools 2 --material-box --brand "Lab Works" --model "LW-300"
check "moonraker printing" eventually json "$M/printer/objects/query?print_stats&toolhead&extruder&extruder1" \
    'd["result"]["status"]["print_stats"]["state"] == "printing" and d["result"]["status"]["print_stats"]["info"]["current_layer"] >= 1 and d["result"]["status"]["toolhead"]["homed_axes"] == "xyz" and d["result"]["status"]["extruder"]["active_pin"] is True'
check "moonraker server info" json "$M/server/info" \
    'd["result"]["moonraker_version"] and d["result"]["klippy_connected"] is True'
check "moonraker printer.cfg range" header_has "$M/server/files/config/printer.cfg" '^HTTP/1.1 206' -H 'Range: bytes=0-8191'
check "moonraker printer.cfg metadata" body_has "$M/server/files/config/printer.cfg" '# Manufacturer: Lab Works'
check "moonraker printer.cfg model" body_has "$M/server/files/config/printer.cfg" '# Model: LW-300'
check "moonraker object list" json "$M/printer/objects/list" \
    'all(n in d["result"]["objects"] for n in ["extruder", "extruder1", "box", "print_task_config", "led chamber_light", "temperature_sensor chamber"])'
check "moonraker query answers only what was asked" json "$M/printer/objects/query?print_stats=state,filename&webhooks" \
    'sorted(d["result"]["status"]) == ["print_stats", "webhooks"] and sorted(d["result"]["status"]["print_stats"]) == ["filename", "state"]'
check "moonraker query decodes names and field lists" json \
    "$M/printer/objects/query?temperature_sensor%20chamber&box=enable%2CT1" \
    'sorted(d["result"]["status"]["box"]) == ["T1", "enable"] and "temperature" in d["result"]["status"]["temperature_sensor chamber"]'
check "moonraker unknown object is empty" json "$M/printer/objects/query?nosuch" 'd["result"]["status"]["nosuch"] == {}'
check "moonraker metadata" json "$M/server/files/metadata?filename=lab/lab_cube_0.2mm_PLA.gcode" \
    'd["result"]["estimated_time"] == 3 and d["result"]["layer_count"] == 30'
check "moonraker metadata of another file" status_is "$M/server/files/metadata?filename=other.gcode" 404
check "moonraker job completes" eventually json "$M/printer/objects/query?print_stats&virtual_sdcard" \
    'd["result"]["status"]["print_stats"]["state"] == "complete" and d["result"]["status"]["virtual_sdcard"]["progress"] == 1.0'
check "moonraker stops on SIGTERM" stopped moon

start moonkey moonraker --address 127.0.0.1 --port 7126 --api-key lab-key-1
check "moonraker without key is refused" status_is http://127.0.0.1:7126/server/info 401
check "moonraker with key answers" status_is http://127.0.0.1:7126/server/info 200 -H 'X-Api-Key: lab-key-1'
start moonopen moonraker --address 127.0.0.1 --port 7128 --api-key lab-key-2 --keyless-path /server/info
check "moonraker keyless path answers without key" status_is http://127.0.0.1:7128/server/info 200
check "moonraker other paths still need the key" status_is http://127.0.0.1:7128/printer/objects/list 401

start moonpin moonraker --address 127.0.0.1 --port 7127 --light pin --klippy-state shutdown
check "moonraker pin light and shut-down Klipper" json \
    "http://127.0.0.1:7127/printer/objects/query?webhooks&output_pin%20chamber_light" \
    'd["result"]["status"]["webhooks"]["state"] == "shutdown" and "value" in d["result"]["status"]["output_pin chamber_light"]'

# --- OctoPrint ---------------------------------------------------------------
O=http://127.0.0.2
start octo octoprint --address 127.0.0.2 "${JOB[@]}" --api-key octo-key-1 --chamber
KEY=(-H 'X-Api-Key: octo-key-1')
check "octoprint printing" eventually json "$O/api/printer" \
    'd["state"]["text"] == "Printing" and d["state"]["flags"]["printing"] and "chamber" in d["temperature"]' "${KEY[@]}"
check "octoprint job" eventually json "$O/api/job" \
    'd["state"] == "Printing" and d["job"]["file"]["origin"] == "local" and 0 <= d["progress"]["completion"] <= 100' "${KEY[@]}"
check "octoprint without key is refused" status_is "$O/api/version" 403
check "octoprint version" json "$O/api/version" \
    'd["api"] == "0.1" and d["text"].startswith("OctoPrint ") and len(d["text"]) > 10 and d["server"]' "${KEY[@]}"
check "octoprint job completes" eventually json "$O/api/job" \
    'd["state"] == "Operational" and d["progress"]["completion"] == 100.0' "${KEY[@]}"

start octoopen octoprint --address 127.0.0.2 --port 8081 --api-key octo-key-2 --keyless-path /api/version
check "octoprint keyless path answers without key" status_is http://127.0.0.2:8081/api/version 200
check "octoprint other paths still need the key" status_is http://127.0.0.2:8081/api/printer 403
start octooff octoprint --address 127.0.0.2 --port 8080 --offline
check "octoprint offline printer is 409" status_is http://127.0.0.2:8080/api/printer 409

# --- TinyMaker ---------------------------------------------------------------
T=http://127.0.0.3
start tiny tinymaker --address 127.0.0.3 --start-after 0 --heat-seconds 0.3 --job-seconds 2 --layers 10 --settle-seconds 1.5
check "tinymaker version" json "$T/api/version" \
    'd == {"api": "0.1", "server": d["server"], "text": "Prusa SLA (TinyMaker)"} and d["server"]'
check "tinymaker status while printing" eventually json "$T/api/status" \
    'd["ok"] is True and d["busy"] and d["stateCode"] in (1, 2, 3) and 0 <= d["currentLayer"] <= d["totalLayers"] == 10 and d["model"] and d["firmwareVersion"]'
check "tinymaker config while printing" json "$T/api/config" 'd["ok"] and d["locked"] and 0 < d["layerHeight"] <= 1'
check "tinymaker finishing" eventually json "$T/api/status" 'd["stateCode"] == 8 and d["busy"]'
check "tinymaker idle after the job" eventually json "$T/api/status" 'd["busy"] is False and d["stateCode"] == 9'

# --- PrusaLink ---------------------------------------------------------------
P=http://127.0.0.4
# The idle checks come first: the job starts late enough for a busy machine.
start prusa prusalink --address 127.0.0.4 --start-after 3 --heat-seconds 0.3 --job-seconds 3 --gzip-index
check "prusalink version" json "$P/api/version" 'd["text"] == "PrusaLink" and d["printer"] == "1.4.0" and d["api"] and d["server"]'
check "prusalink idle status" json "$P/api/v1/status" 'd["printer"]["state"] == "IDLE" and "job" not in d'
check "prusalink no job is 204" status_is "$P/api/v1/job" 204
check "prusalink printing status" eventually json "$P/api/v1/status" 'd["printer"]["state"] == "PRINTING" and d["job"]["id"] == 297'
check "prusalink job" json "$P/api/v1/job" 'd["id"] == 297 and d["file"]["refs"]["thumbnail"].startswith("/thumb/l/usb/")'
check "prusalink thumbnail" body_has "$P/thumb/l/usb/LABCUB~1.BGC" PNG
check "prusalink legacy printer" json "$P/api/printer" 'd["state"]["flags"]["printing"] is True'
check "prusalink gzip index" header_has "$P/" '^content-encoding: gzip'
check "prusalink index markers" bash -c "curl -s $P/ | gunzip -c | grep -F '<title>PrusaLink</title>' | grep -q . && curl -s $P/ | gunzip -c | grep -qF 'id=\"telemetry-wrapper\"' && curl -s $P/ | gunzip -c | grep -qF 'href=\"/#dashboard\" class=\"brand-logo\"'"

start prusaold prusalink --address 127.0.0.4 --port 8080 --no-v1 --model MINI
check "prusalink without v1 API" status_is http://127.0.0.4:8080/api/v1/status 404
check "prusalink MINI" json http://127.0.0.4:8080/api/version 'd["text"] == "PrusaLink MINI" and "printer" not in d'
check "prusalink refuses --behind-proxy off loopback" bash -c \
    "! $PY $SIMS/prusalink.py --address 10.0.0.1 --behind-proxy 2>/dev/null"

# --- PrusaLink behind apache2 Digest ------------------------------------------
D=http://127.0.0.5
start digest prusalink_digest --address 127.0.0.5 --user maker --password 'lab pass 1' --gzip-index
check "digest challenge" header_has "$D/api/version" \
    '^www-authenticate: digest realm="printer api", nonce="[^"]+", algorithm=md5, qop="auth"$'
check "digest without credentials is 401" status_is "$D/api/v1/status" 401
check "digest with a wrong password is 401" status_is "$D/api/v1/status" 401 --digest -u 'maker:nope'
check "digest with credentials" json "$D/api/v1/status" '"printer" in d' --digest -u 'maker:lab pass 1'
check "digest thumbnail needs credentials" status_is "$D/thumb/l/usb/LABCUB~1.BGC" 401
check "digest index is open" header_has "$D/" '^HTTP/1.1 200'
check "digest index is gzip" header_has "$D/" '^content-encoding: gzip'
check "digest stops on SIGTERM" stopped digest
check "digest removed its directory" bash -c "! ls -d /tmp/prusalink-digest-$pid_digest-* 2>/dev/null"

# --- hostile variants and printers that go away -------------------------------
H=127.0.0.6
start long moonraker --address $H --port 7001 --variant long-body --long-bytes 3000000
start slow octoprint --address $H --port 7002 --variant slow --slow-seconds 5
start enc  octoprint --address $H --port 7003 --variant bad-encoding
start bad  moonraker --address $H --port 7004 --variant bad-json
start scoped moonraker --address $H --port 7005 --variant bad-json --variant-scope status
start gone moonraker --address $H --port 7006 --stop-after 1
start hang moonraker --address $H --port 7007 --stop-after 1 --stop-mode hang
start tinybad tinymaker --address $H --port 7008 --variant bad-json
check "long body is streamed in full" bash -c \
    "[ \$(curl -s -m 10 -o /dev/null -w '%{size_download}' http://$H:7001/server/info) = 3000000 ]"
check "slow reply sends headers, then nothing" bash -c \
    "out=\$(curl -s -m 2 -D - -o /dev/null http://$H:7002/api/version); [ \$? = 28 ] && echo \"\$out\" | grep -q '^HTTP/1.1 200'"
check "bad encoding declares gzip" header_has "http://$H:7003/api/version" '^content-encoding: gzip'
check "bad encoding body is plain" body_has "http://$H:7003/api/version" '"api"'
check "bad json" not_json "http://$H:7004/server/info"
check "bad json for TinyMaker" not_json "http://$H:7008/api/status"
check "status scope spares discovery" json "http://$H:7005/server/info" '"moonraker_version" in d["result"]'
check "status scope spoils the query" not_json "http://$H:7005/printer/objects/query?webhooks"
check "stop-after close refuses connections" eventually bash -c "! curl -s -m 2 -o /dev/null http://$H:7006/server/info"
check "a printer that answers nothing sends no bad JSON" fails not_json "http://$H:7006/server/info"
check "stop-after hang never answers" eventually bash -c \
    "curl -s -m 1 -o /dev/null http://$H:7007/server/info; [ \$? = 28 ]"
check "a printer that went away still stops on SIGTERM" stopped gone
check "a hanging printer still stops on SIGTERM" stopped hang
check "a slow printer still stops on SIGTERM" stopped slow

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
