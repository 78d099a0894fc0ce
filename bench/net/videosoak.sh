#!/usr/bin/env bash
# Video both ways on loopback for a long while (an hour by default), printing the resident
# size every few seconds: memory that grows with the picture rate shows as a rising column.
# Builds the soak program in an optimised build without sanitizers (their allocators would
# hide the C library's), runs it in a private loopback where the system allows one.
#   bench/net/videosoak.sh [seconds=3600] [pictures per second=20] [report every seconds=10]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${VIDEOSOAK_BUILD:-build/soak}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVO_TESTS=OFF >/dev/null
cmake --build "$build" --target videosoak >/dev/null

export QT_QPA_PLATFORM=offscreen LC_ALL=C
run=("$build/bench/net/videosoak" "${1:-3600}" "${2:-20}" "${3:-10}")
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' videosoak "${run[@]}"
fi
exec "${run[@]}"
