#!/bin/sh
# xvfb-exec.sh GEOMETRY COMMAND [ARG...]: runs COMMAND against a private X
# server with one screen of GEOMETRY (such as 1024x768x24), then ends the
# server; exits with COMMAND's status.
#
# The server picks a free display itself (-displayfd), so runs that start at
# the same moment never race for one number. It listens on its local socket
# only and admits only the holders of a cookie made for this run. It does not
# reset when its last client leaves (-noreset): a client that connects while
# it resets can be dropped, as a window can be while a test's short-lived
# screenshot clients come and go.
set -u
if [ $# -lt 2 ]; then
  echo "usage: xvfb-exec.sh GEOMETRY COMMAND [ARG...]" >&2
  exit 2
fi
geometry=$1
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-exec.XXXXXX") || exit 1
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap 'cleanup; exit 143' HUP INT TERM

cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
: >"$dir/server"
: >"$dir/client"
: >"$dir/display"
# The server takes every cookie of its file, whatever display it names.
xauth -q -f "$dir/server" add :0 . "$cookie" || { cleanup; exit 1; }
Xvfb -displayfd 3 -auth "$dir/server" -screen 0 "$geometry" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
# The number comes, with its line end, once the server takes connections.
i=0
while [ "$(wc -l <"$dir/display")" -lt 1 ]; do
  i=$((i + 1))
  if [ $i -gt 400 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb-exec.sh: the X server did not start:" >&2
    cat "$dir/log" >&2
    cleanup
    exit 1
  fi
  sleep 0.05
done
display=:$(head -n 1 "$dir/display")
xauth -q -f "$dir/client" add "$display" . "$cookie" || { cleanup; exit 1; }
DISPLAY=$display XAUTHORITY=$dir/client "$@"
status=$?
cleanup
exit $status
