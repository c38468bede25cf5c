#!/bin/sh
# with_secret_service.sh PROGRAM [ARGS...]: runs the program in a D-Bus
# session of its own with a real Secret Service in it: gnome-keyring's daemon,
# its login keyring (under $HOME) unlocked with a password known to the test.
# Each run has its own bus and its own runtime folder, so tests run at once
# never share a keyring. The daemon is this script's child and ends with it,
# however the program ends.
set -eu
XDG_RUNTIME_DIR="$HOME/runtime"
export XDG_RUNTIME_DIR
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The bus listens in that runtime folder, not in /tmp, where the system's
# session configuration puts its socket (which a bus that was killed leaves).
config="$XDG_RUNTIME_DIR/session-bus.conf"
cat > "$config" <<CONFIG
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONFIG
exec dbus-run-session --config-file="$config" -- sh -c '
  printf %s test-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  trap "kill $keyring 2>/dev/null || :" EXIT
  trap "exit 143" INT TERM HUP
  # The program starts once the Secret Service answers on the bus.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 400 ]; then
      echo "with_secret_service: the Secret Service did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  exit "$status"' with_secret_service "$@"
