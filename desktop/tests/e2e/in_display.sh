#!/bin/sh
# Runs a command in a display and a session bus of its own:
#   in_display.sh COMMAND [ARGUMENT...]
# xvfb-run -a takes the first free display from -n on; starting from a number of this process's own keeps
# parallel tests from racing for one display. The bus activates no services (see session-bus.conf).
set -e
here=$(dirname "$0")
export NO_AT_BRIDGE=1 GTK_A11Y=none GTK_USE_PORTAL=0 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset DBUS_SESSION_BUS_ADDRESS
exec xvfb-run -a -n $((100 + $$ % 20000)) -s "-screen 0 1280x1024x24" \
  dbus-run-session --config-file="$here/../fixtures/session-bus.conf" -- "$@"
