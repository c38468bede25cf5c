#!/bin/sh
# with_secret_service.sh PROGRAM [ARGS...]: runs the program in a D-Bus
# session of its own with a real Secret Service in it: gnome-keyring's daemon,
# its login keyring (under $HOME) unlocked with a password known to the test.
# Each run has its own bus and its own runtime folder, so tests run at once
# never share a keyring; the daemon ends with the bus.
set -eu
XDG_RUNTIME_DIR="$HOME/runtime"
export XDG_RUNTIME_DIR
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf %s test-keyring | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  exec "$@"' with_secret_service "$@"
