#!/usr/bin/env bash
# Starts the built client. On a desktop it simply runs; on a machine without
# a display it runs the client for a few seconds under Xvfb, with a window
# manager and a session bus of its own, and saves a screenshot.
set -euo pipefail
build=${1:-build}
exe="$(cd "$build" && pwd)/bin/zuv-cloud-desktop"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$exe"
fi

seconds=${RUN_SECONDS:-8}
shot="$(cd "$build" && pwd)/run-screenshot.png"
echo "run: no display here; running the client under Xvfb for ${seconds}s"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash -c '
    openbox >/dev/null 2>&1 &
    sleep 0.5
    "$1" & client=$!
    sleep "$2"
    import -window root "$3"
    kill "$client" 2>/dev/null || true
    wait "$client" 2>/dev/null || true
  ' run "$exe" "$seconds" "$shot"
echo "run: screenshot saved to $shot"
