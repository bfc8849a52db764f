#!/usr/bin/env bash
# Installs what the build, the tests and the printer lab need on Debian 12.
# Idempotent: does nothing when every package is already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libcjson-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 procps time curl python3 python3-websockets apache2 nmap
  # Desktop app cloud tests: a lab CA made with openssl, bound over the CA bundle.
  openssl ca-certificates
  # Device library tests: zoneinfo to check its time zone rules against,
  # locale sources to build a decimal-comma locale from.
  tzdata locales
  # Elegoo CC2 lab printers: a real MQTT broker and a paho client per printer.
  mosquitto python3-paho-mqtt
  # Camera receiver: GTK 4 and WebKitGTK to build it, a virtual X display
  # to test it on (a web view needs a display even when never shown).
  libgtk-4-dev libwebkitgtk-6.0-dev xvfb
  # Desktop app tests: a session bus per run, xdotool to type and click as a
  # person does, ImageMagick's import for screenshots, xrandr for a screen of
  # a given size, unzip to test a saved report archive.
  dbus-daemon xdotool imagemagick x11-xserver-utils unzip
  # The app's desktop entry: checked by desktop-file-validate, started by
  # GLib's gio as a desktop starts it, its window's class read with xprop.
  desktop-file-utils libglib2.0-bin x11-utils
  # DNS-SD lab printers: avahi-daemon advertising them (started only inside
  # lab namespaces, never on this machine's network).
  avahi-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
echo "Installing: ${missing[*]}" >&2
# Server packages (apache2 and mosquitto for the lab) must not start a daemon
# on this machine's real network: the lab starts its own copies inside
# namespaces.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Nor at the next boot: mosquitto's package enables its service, and the lab
# runs its brokers only inside its own namespaces.
if command -v systemctl >/dev/null 2>&1; then
  $SUDO systemctl disable mosquitto >/dev/null 2>&1 || true
  # avahi-daemon comes with a socket unit and a D-Bus activation name as well.
  $SUDO systemctl disable avahi-daemon.service avahi-daemon.socket >/dev/null 2>&1 || true
fi
