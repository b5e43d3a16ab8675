#!/bin/sh
# Runs the benchmark in a private network namespace, where the program's
# fixed UDP ports are free and nobody else's traffic is seen.
#
#   bench/run.sh [ROW...|headline|all] [options]   velbrin_bench; --help and --list tell more
#
# From the build tree (bench/run.sh there sits next to the programs), or from
# the source tree with the build in ./build. VELBRIN_BUILD_DIR names another
# build tree. Needs root for the namespace, or unprivileged user namespaces.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${VELBRIN_BUILD_DIR:-}" ]; then
    bin="$VELBRIN_BUILD_DIR/bench"
elif [ -x "$here/velbrin_bench" ]; then
    bin="$here"
elif [ -x "./bench/velbrin_bench" ]; then
    bin="$(pwd)/bench"
else
    bin="$here/../build/bench"
fi

program="$bin/velbrin_bench"
if [ ! -x "$program" ]; then
    echo "run.sh: $program is not built (cmake --build BUILD_DIR --target velbrin_bench)" >&2
    exit 2
fi

if [ "$(id -u)" -eq 0 ]; then
    namespace="unshare --net"
else
    namespace="unshare --net --map-root-user"
fi
exec $namespace sh -c 'ip link set lo up && exec "$0" "$@"' "$program" "$@"
