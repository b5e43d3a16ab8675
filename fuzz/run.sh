#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a fixed time.
#
#   fuzz/run.sh [SECONDS] [TARGET...]      (SECONDS defaults to 120 per target)
#
# Needs clang and libclang-rt-14-dev (libFuzzer and the sanitizer runtimes)
# besides the usual build packages. The build goes to $VELBRIN_FUZZ_BUILD
# (default: build-fuzz beside this checkout's sources). Inputs the fuzzer
# finds go to <build>/fuzz-runs/work/<target>, so the seed corpus in
# fuzz/corpus/<target> stays as committed; a crashing input is saved under
# <build>/fuzz-runs/artifacts/<target>/ and the script ends with a failure.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${VELBRIN_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:-120}
[ $# -gt 0 ] && shift
targets=${*:-fuzz_settings_reader fuzz_line_counter fuzz_datagram_path fuzz_capture_reader}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVELBRIN_FUZZ=ON \
    -DVELBRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086 # one argument per target
cmake --build "$build" -j"$(nproc)" --target $targets

# Largest input worth trying: a datagram is at most 1024 bytes after the four
# address bytes; the text files' rules all show within a few kilobytes, the
# short reads standing in for the reader's 64 KiB chunks.
max_len() {
    case $1 in
    fuzz_datagram_path) echo 1028 ;;
    # A capture's file header and a few frames of a few hundred bytes.
    fuzz_capture_reader) echo 8192 ;;
    *) echo 4096 ;;
    esac
}

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for target in $targets; do
    work=$build/fuzz-runs/work/$target
    artifacts=$build/fuzz-runs/artifacts/$target
    log=$build/fuzz-runs/logs/$target.log
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    echo "== $target: $seconds s"
    if "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
        -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$here/corpus/$target" >"$log" 2>&1; then
        # The last status line, with the coverage reached, and the exec count.
        grep -E '^#[0-9]+' "$log" | tail -n 1
        grep -E '^stat::number_of_executed_units' "$log" || true
    else
        status=1
        echo "FAILED: see $log and $artifacts/" >&2
        tail -n 40 "$log" >&2
    fi
done
exit $status
