#!/bin/sh
# Runs a command in a private network namespace with its own loopback, where
# the system allows it, so that a program bound to the fixed UDP ports
# (another copy running on this machine, say) cannot get in its way.
# Elsewhere it runs the command as it is.
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
