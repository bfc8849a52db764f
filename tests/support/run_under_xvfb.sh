#!/usr/bin/env bash
# Runs a command on a private Xvfb display of its own, for tests of programs
# that need a display (GTK 4 and WebKitGTK need one even for a window that
# is never shown).
#
#   run_under_xvfb.sh [--isolated-network] COMMAND [ARGS...]
#
# Any number of these run side by side; Xvfb listens on no TCP port.
# --isolated-network runs the whole test in new network and mount namespaces
# (as root; a plain user runs it as it is), so that nothing it starts can
# reach a network. The command's exit status is the script's.
set -euo pipefail

in_namespace=
if [ "${1-}" = "--isolated-network" ]; then
  shift
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net --mount --propagation private -- "$0" --in-namespace "$@"
  fi
fi
if [ "${1-}" = "--in-namespace" ]; then
  shift
  in_namespace=1
  # The socket files in /tmp/.X11-unix (which sandboxed clients use) are
  # this namespace's own: other namespaces may run a server of the same
  # display number.
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi
[ $# -gt 0 ] || { echo "usage: $0 [--isolated-network] COMMAND [ARGS...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
finish() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Starts Xvfb and waits until it is ready; false when the server ends first.
# With a display number the server takes the lock of that number (and is
# ready once its socket is there); without one it picks a free number itself
# (-displayfd) and writes it when it accepts clients.
start_xvfb() {
  : >"$work/display"
  if [ -n "$1" ]; then
    Xvfb ":$1" -nolisten tcp -noreset -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
  else
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  fi
  xvfb_pid=$!
  for _ in $(seq 400); do
    if [ -n "$1" ]; then
      if [ -S "/tmp/.X11-unix/X$1" ]; then echo "$1" >"$work/display"; return 0; fi
    elif [ "$(tail -c1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ]; then
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  return 1
}

started=
if [ -n "$in_namespace" ]; then
  # In a namespace of its own every server could take display :0, but the
  # servers still share /tmp (lock files, compiled keymaps): each takes a
  # number whose lock no other server holds, far above the low numbers that
  # servers outside namespaces pick for themselves.
  first=$((RANDOM % 4000 + 1000))
  for n in $(seq "$first" $((first + 400))); do
    if start_xvfb "$n"; then started=1; break; fi
    grep -q "already active" "$work/xvfb.log" || break
  done
else
  start_xvfb "" && started=1
fi
if [ -z "$started" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$(head -n1 "$work/display")"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
set +e
"$@"
status=$?
set -e
exit "$status"
