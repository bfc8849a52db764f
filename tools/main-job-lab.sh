#!/usr/bin/env bash
# The engine's main job on the printer lab: one simulated printer of each HTTP
# family (Moonraker, OctoPrint, TinyMaker, PrusaLink) on a private LAN, and an
# interactive scan of that LAN exactly as a parent process runs it. OctoPrint
# wants an API key and PrusaLink (behind HTTP Digest) a user name and
# password: each AUTH line the engine prints is answered on its standard
# input with the credentials that lab printer was started with, so every
# printer is observed. Shows the engine's standard error (what the
# scanner found, asked and observed) and the number of trace lines it wrote
# on standard output; the keys appear nowhere in what is shown. The lab is
# removed afterwards. Needs root (network namespaces).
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

# The lab printers' own credentials. They are lab settings, not secrets of
# anyone's, but they are still treated as secrets: they go to the engine's
# standard input only.
octoprint_key=lab-octo-key-M41N
prusalink_user=lab-maker
prusalink_password=lab-digest-pass-M41N

# The scanner's subnet shrinks to a /28 so that the sweep of the LAN takes
# seconds; the printers sit at .10 to .13 inside it.
small_lan='ip addr del $LAB_SCANNER_ADDR/$LAB_PREFIX_LEN dev eth0 &&
  ip addr add $LAB_SCANNER_ADDR/28 dev eth0 && ip route replace default via $LAB_GATEWAY'

# The parent process, run in the scanner namespace: starts the engine, shows
# its standard error line by line (PROGRESS only once per quarter, so the
# sweep does not bury the rest), answers each AUTH line with the credentials
# of the printer at the prompt's address (LAB_PRINTER_<i>, in the order the
# printers are started below) and counts the trace lines.
parent=$(cat <<'PARENT'
import json, os, subprocess, sys, threading

answers = {os.environ["LAB_PRINTER_%s" % index]: answer
           for index, answer in json.loads(os.environ["ANSWERS"]).items()}
secrets = [value for answer in answers.values() for key, value in answer.items() if key != "mode"]
shown = lambda text: print(text, file=sys.stderr, flush=True)

shown("== qv-scanner-engine --scan --interactive on %s/28 (printers: %s)"
      % (os.environ["LAB_NETWORK"], os.environ["LAB_PRINTERS"]))
engine = subprocess.Popen([os.environ["ENGINE"], "--scan", "--interactive"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
trace = {"lines": 0, "leaks": 0}

def read_trace():
    for line in engine.stdout:
        trace["lines"] += 1
        trace["leaks"] += any(secret.encode() in line for secret in secrets)

reader = threading.Thread(target=read_trace)
reader.start()
leaks = 0
quarter = None
for raw in engine.stderr:
    line = raw.decode("utf-8", "replace").rstrip("\n")
    leaks += any(secret in line for secret in secrets)
    if line.startswith("PROGRESS "):
        percent = json.loads(line[9:]).get("percent", 0)
        if percent // 25 == quarter:
            continue
        quarter = percent // 25
    shown(line)
    if not line.startswith("AUTH "):
        continue
    prompt = json.loads(line[5:])
    address = str(prompt.get("endpoint", "")).rsplit(":", 1)[0]
    answer = answers.get(address)
    if answer is None:
        shown("   -> no credentials known for %s: skipped" % address)
        answer = {"skip": True}
    else:
        shown("   -> answered with that lab printer's %s"
              % {"api_key": "API key", "digest": "user name and password"}[answer["mode"]])
    engine.stdin.write((json.dumps(dict(answer, printer_id=prompt.get("printer_id"))) + "\n").encode())
    engine.stdin.flush()
engine.stdin.close()
code = engine.wait()
reader.join()
shown("== exit code %d; %d trace lines on standard output" % (code, trace["lines"]))
if leaks or trace["leaks"]:
    shown("== a credential reached the engine's output (%d stderr, %d trace lines)" % (leaks, trace["leaks"]))
    sys.exit(1)
sys.exit(code)
PARENT
)
answers=$(printf '{"1":{"mode":"api_key","api_key":"%s"},"3":{"mode":"digest","username":"%s","password":"%s"}}' \
  "$octoprint_key" "$prusalink_user" "$prusalink_password")

set +e
/usr/bin/python3 "$top/lab/run_lab_test.py" --timeout 400 \
  --printer moonraker \
  --printer "octoprint --api-key $octoprint_key --keyless-path /api/version" \
  --printer tinymaker \
  --printer "prusalink_digest --user $prusalink_user --password $prusalink_password" \
  --scanner-setup "$small_lan" \
  -- env ENGINE="$engine" ANSWERS="$answers" /usr/bin/python3 -c "$parent" 2> >(grep -v '^\[p[0-9]' >&2)
code=$?
set -e
wait
# 0: printers observed; 3: none observed. Anything else is a failure of the
# engine (1, 2), a credential in its output (1) or of the lab (124 time-out,
# 125 not built).
case $code in
  0 | 3) exit 0 ;;
  *) echo "main job on the lab failed with exit code $code" >&2; exit 1 ;;
esac
