#!/bin/sh
# Runs a command on the X display $DISPLAY under a window manager (openbox),
# as a user's desktop has one: it stacks, frames and focuses the windows.
# Without openbox the command runs on the bare display.
#   with-window-manager.sh COMMAND [ARGS...]
set -u
wm=""
if command -v openbox >/dev/null 2>&1; then
  config=$(mktemp -d)
  XDG_CONFIG_HOME=$config openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  # Ready once it has taken the display's window-manager selection.
  i=0
  while [ $i -lt 50 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    sleep 0.1
    i=$((i + 1))
  done
fi
"$@"
status=$?
if [ -n "$wm" ]; then
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  rm -rf "$config"
fi
exit $status
