#!/usr/bin/env bash
# The idle program's CPU: the performer's window shown under a virtual display, not logged in,
# the test pattern standing in for a camera, beside a bare Qt window on the same display in
# the same run. After a settling time the CPU time of every thread of both processes is read
# from /proc/<pid>/task/*/stat at the start and the end of the measuring window, and printed
# per thread and in total as a share of one core.
#   bench/performer/idlecpu.sh [BUILD_DIR] [SECONDS]   defaults: build/bench, 60
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/bench}
seconds=${2:-60}
settle=5
program=$(realpath -m "$build/performer/veltra-orvo-performer")
bare=$(realpath -m "$build/bench/performer/barewindow")
for binary in "$program" "$bare"; do
    if [ ! -x "$binary" ]; then
        echo "missing $binary: build the targets veltra-orvo-performer and barewindow in $build" >&2
        exit 1
    fi
done

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# A scratch home, so no user's settings apply and the privacy notice is already answered.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Tarnwick" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[view]\nshowInformationPrivacy=No\n' >"$XDG_CONFIG_HOME/Tarnwick/Veltra Orvo Performer.ini"
unset QT_QPA_PLATFORM
export LC_ALL=C

# A display of our own; Xvfb writes the number it took.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$scratch/display")"

(cd "$scratch" && exec "$program") >"$scratch/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
"$bare" >"$scratch/bare.log" 2>&1 &
bare_pid=$!
pids+=("$bare_pid")
sleep "$settle"
for pid in "$program_pid" "$bare_pid"; do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "a process ended early; its log:" >&2
        cat "$scratch/program.log" "$scratch/bare.log" >&2
        exit 1
    fi
done

# One line per thread: pid, tid, name, utime + stime in clock ticks. The name sits in
# parentheses and may hold spaces, so the fields are counted after its closing one.
ticks() {
    local pid=$1 stat
    for stat in /proc/"$pid"/task/*/stat; do
        local line tid name rest
        line=$(cat "$stat" 2>/dev/null) || continue
        tid=${line%% *}
        name=${line#*(}
        name=${name%)*}
        rest=${line##*) }
        set -- $rest
        echo "$pid $tid ${name// /_} $((${12} + ${13}))"
    done
}

before="$scratch/before"
after="$scratch/after"
{ ticks "$program_pid"; ticks "$bare_pid"; } >"$before"
sleep "$seconds"
{ ticks "$program_pid"; ticks "$bare_pid"; } >"$after"

hz=$(getconf CLK_TCK)
awk -v hz="$hz" -v secs="$seconds" -v program="$program_pid" -v bare="$bare_pid" '
    NR == FNR { start[$2] = $4; next }
    {
        used = $4 - ($2 in start ? start[$2] : 0)
        pct = 100.0 * used / hz / secs
        total[$1] += pct
        if ($1 == program)
            printf "program  thread %-7s %-16s %6.2f %%\n", $2, $3, pct
        else
            printf "bare     thread %-7s %-16s %6.2f %%\n", $2, $3, pct
    }
    END {
        printf "program  total %6.2f %% of one core over %d s\n", total[program], secs
        printf "bare     total %6.2f %% of one core over %d s\n", total[bare], secs
    }' "$before" "$after"
