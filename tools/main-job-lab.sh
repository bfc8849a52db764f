#!/usr/bin/env bash
# The engine's main job on the printer lab: one simulated printer of every
# family on a private LAN, and an interactive scan of that LAN exactly as a
# parent process runs it. The printers: Moonraker, OctoPrint (advertised by
# DNS-SD, its key guarding even /api/version), TinyMaker, PrusaLink behind
# HTTP Digest, an Elegoo and a Uniformation SDCP printer, an Elegoo CC2
# without an access code of its own, a Bambu printer and an Anycubic printer.
# Each AUTH line the engine prints is answered on its standard input with the
# credentials that lab printer was started with (the Anycubic key pin is taken
# from its broker with openssl at run time, as an owner takes it), so every
# printer is observed. Shows the engine's standard error (what the scanner
# found, asked and observed) and the number of trace lines it wrote on
# standard output; no credential appears in what is shown. The lab is removed
# afterwards. Needs root (network namespaces).
#
# The engine is the test-only qv-scanner-engine-lab, which trusts the lab's CA
# besides the maker's (the lab's Bambu printer has a certificate from it); the
# lab CA sits in BUILD/lab-ca beside it.
#
#     tools/main-job-lab.sh [path/to/qv-scanner-engine-lab [lab CA directory]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
engine=${1:-$top/build/qv-scanner-engine-lab}
ca_dir=${2:-$(dirname "$engine")/lab-ca}
[ -x "$engine" ] || { echo "no engine at $engine" >&2; exit 2; }
[ -f "$ca_dir/ca.pem" ] && [ -f "$ca_dir/ca.key" ] || { echo "no lab CA in $ca_dir" >&2; exit 2; }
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
bambu_code=M41nC0de
anycubic_user=lab-kobra-m41n
anycubic_password=lab-kobra-pass-M41N
anycubic_device=labdev0042  # the simulator's device id

# The scanner's subnet shrinks to a /27 so that the sweep of the LAN fits in
# the 32 s that discovery listens for Bambu announcements anyway; the nine
# printers sit at .10 to .18 inside it (a /28 ends at .14).
prefix=27
lan="ip addr del \$LAB_SCANNER_ADDR/\$LAB_PREFIX_LEN dev eth0 &&
  ip addr add \$LAB_SCANNER_ADDR/$prefix dev eth0 && ip route replace default via \$LAB_GATEWAY"

# One printer per family, in the order of their addresses (LAB_PRINTER_<i>).
# The SDCP printers run their job over and over, so that whenever each is
# observed it goes through a whole one; the Anycubic job (on the wall clock
# from the printer's start) lasts the whole scan.
sdcp_job="--start-after 1 --prepare-seconds 3 --job-seconds 14 --layers 10 --complete-seconds 4 --repeat-after 3"
printers=(
  "moonraker"
  "avahi_printer --host-name lab-octoprint --service _octoprint._tcp:80:Lab-OctoPrint -- octoprint --api-key $octoprint_key"
  "tinymaker"
  "prusalink_digest --user $prusalink_user --password $prusalink_password"
  "sdcp_printer --family elegoo $sdcp_job"
  "sdcp_printer --family uniformation $sdcp_job"
  "cc2_printer --token 0 --lan-prefix $prefix"
  "bambu_printer --ca-dir $ca_dir --access-code $bambu_code"
  "anycubic_printer --username $anycubic_user --password $anycubic_password --job-seconds 600"
)
# The answer to each printer's prompt, by its index above; the Anycubic pin
# is filled in at run time.
answers=$(printf '{"1":{"mode":"api_key","api_key":"%s"},
  "3":{"mode":"digest","username":"%s","password":"%s"},
  "7":{"mode":"bambu","access_code":"%s"},
  "8":{"mode":"anycubic_mqtt","device_id":"%s","username":"%s","password":"%s","fingerprint":null}}' \
  "$octoprint_key" "$prusalink_user" "$prusalink_password" "$bambu_code" \
  "$anycubic_device" "$anycubic_user" "$anycubic_password")
families='["moonraker","octoprint","tinymaker","prusalink","elegoo_sdcp","uniformation","elegoo_cc2","bambu","anycubic"]'

# The parent process, run in the scanner namespace: takes the Anycubic key
# pin, starts the engine, shows its standard error line by line (PROGRESS only
# once per quarter, so the sweep does not bury the rest), answers each AUTH
# line with the credentials of the printer at the prompt's address and
# counts the trace lines.
parent=$(cat <<'PARENT'
import json, os, subprocess, sys, threading

shown = lambda text: print(text, file=sys.stderr, flush=True)
names = json.loads(os.environ["FAMILIES"])
addresses = [os.environ["LAB_PRINTER_%d" % index] for index in range(len(names))]

def key_pin(address):
    """The SHA-256 of the public key that the broker at `address` presents."""
    pipeline = ("openssl s_client -connect %s:9883 </dev/null 2>/dev/null | openssl x509 -pubkey -noout"
                " | openssl pkey -pubin -outform DER | sha256sum" % address)
    taken = subprocess.run(["sh", "-c", pipeline], capture_output=True, text=True, timeout=20)
    pin = taken.stdout.split()[0] if taken.stdout.split() else ""
    return pin if len(pin) == 64 else None

answers = {}
for index, answer in json.loads(os.environ["ANSWERS"]).items():
    address = addresses[int(index)]
    if answer.get("mode") == "anycubic_mqtt":
        answer["fingerprint"] = key_pin(address)
        if answer["fingerprint"] is None:
            shown("== could not take the key pin of the Anycubic printer at %s" % address)
            sys.exit(1)
    answers[address] = answer
secrets = [value for answer in answers.values() for key, value in answer.items() if key != "mode"]
what = {"api_key": "API key", "digest": "user name and password", "bambu": "access code",
        "anycubic_mqtt": "MQTT login, device id and the key pin taken with openssl"}

engine = os.environ["ENGINE"]
shown("== %s is the test-only engine: it trusts the printer lab's CA besides the maker's"
      % os.path.basename(engine))
shown("== %s --scan --interactive on %s/%s (printers: %s)"
      % (os.path.basename(engine), os.environ["LAB_NETWORK"], os.environ["PREFIX"],
         ", ".join("%s %s" % pair for pair in zip(addresses, names))))
process = subprocess.Popen([engine, "--scan", "--interactive"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
trace = {"lines": 0, "leaks": 0}

def read_trace():
    for line in process.stdout:
        trace["lines"] += 1
        trace["leaks"] += any(secret.encode() in line for secret in secrets)

reader = threading.Thread(target=read_trace)
reader.start()
leaks = 0
quarter = None
for raw in process.stderr:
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
        shown("   -> answered with that lab printer's %s" % what[answer["mode"]])
    process.stdin.write((json.dumps(dict(answer, printer_id=prompt.get("printer_id"))) + "\n").encode())
    process.stdin.flush()
process.stdin.close()
code = process.wait()
reader.join()
shown("== exit code %d; %d trace lines on standard output" % (code, trace["lines"]))
if leaks or trace["leaks"]:
    shown("== a credential reached the engine's output (%d stderr, %d trace lines)" % (leaks, trace["leaks"]))
    sys.exit(1)
sys.exit(code)
PARENT
)

lab_args=()
for printer in "${printers[@]}"; do
  lab_args+=(--printer "$printer")
done
set +e
/usr/bin/python3 "$top/lab/run_lab_test.py" --timeout 600 "${lab_args[@]}" --scanner-setup "$lan" \
  -- env ENGINE="$engine" ANSWERS="$answers" FAMILIES="$families" PREFIX="$prefix" \
  /usr/bin/python3 -c "$parent" 2> >(grep -v '^\[p[0-9]' >&2)
code=$?
set -e
wait
# 0: printers observed; 3: none observed. Anything else is a failure of the
# engine (1, 2), a credential in its output or a pin not taken (1) or of the
# lab (124 time-out, 125 not built).
case $code in
  0 | 3) exit 0 ;;
  *) echo "main job on the lab failed with exit code $code" >&2; exit 1 ;;
esac
