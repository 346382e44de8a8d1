#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the release program against a baseline that only prints the
# greeting (bench/baseline.c, same compiler and flags), and prints one table
# with each target beside its figure. Exits non-zero if a target is missed.
#
# Beside them, the program linked with immediate binding (-z now), which
# its hardening leaves out: what that would cost, against the same target.
#
#   scripts/bench.sh [RUNS]      RUNS key presses to time, and runs whose
#                                peak memory is taken (default 25)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-25}

scripts/setup.sh bench
cmake --workflow --preset bench >/dev/null
program=build/bench/src/hello
baseline=build/bench/bench/baseline
measure=build/bench/bench/measure
bind_now=build/bench/bench/hello_bind_now

# Instructions from exec to exit, with no terminal: callgrind counts them,
# so the figure repeats on a busy machine.
instructions() {
    setsid -w valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" \
        </dev/null 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
needed() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' '
}
value() { sed -n "s/.*$1=\([0-9]*\).*/\1/p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# The lowest and highest peak resident memory over the runs, in KiB.
rss_range() {
    for ((i = 0; i < runs; ++i)); do
        "$measure" rss "$1" | value peak_rss_kib
    done | sort -n | sed -n '1p;$p' | paste -sd '-'
}

ins_program=$(instructions "$program")
ins_baseline=$(instructions "$baseline")
ratio=$(ratio "$ins_program" "$ins_baseline")
ins_bind_now=$(instructions "$bind_now")
ratio_bind_now=$(ratio "$ins_bind_now" "$ins_baseline")
latency=$(setsid -w "$measure" key "$program" "$runs" | value median_us)
# A key of several bytes that is whole ends the wait at its last byte; ESC
# alone ends it only once no byte has followed it in time.
latency_up=$(setsid -w "$measure" key "$program" "$runs" $'\e[A' | value median_us)
latency_escape=$(setsid -w "$measure" key "$program" "$runs" $'\e' | value median_us)
rss_program=$(rss_range "$program")
rss_baseline=$(rss_range "$baseline")
libs_program=$(needed "$program")
libs_baseline=$(needed "$baseline")

verdict() { [[ "$1" == yes ]] && echo met || echo MISSED; }
ratio_ok=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.03) ? "yes" : "no" }')
libs_ok=$([[ "$libs_program" == libc.so.6 ]] && echo yes || echo no)
latency_ok=$([[ "$latency" -lt 1000 && "$latency_up" -lt 1000 ]] && echo yes || echo no)
escape_ok=$([[ "$latency_escape" -lt 50000 ]] && echo yes || echo no)
bind_now_ok=$(awk -v r="$ratio_bind_now" 'BEGIN { print (r <= 1.03) ? "yes" : "no" }')

printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    figure program baseline target verdict
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "instructions per run, no terminal" "$ins_program" "$ins_baseline" \
    "ratio $ratio <= 1.03" "$(verdict "$ratio_ok")"
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "same, linked with -z now (unused)" "$ins_bind_now" "$ins_baseline" \
    "ratio $ratio_bind_now <= 1.03" \
    "$([[ $bind_now_ok == yes ]] && echo would meet || echo would miss), +$((ins_bind_now - ins_program)) on lazy"
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "key to exit, median of $runs (us)" "$latency" "-" "< 1000" \
    "$(verdict "$([[ "$latency" -lt 1000 ]] && echo yes)")"
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "Up (ESC [ A) to exit, median (us)" "$latency_up" "-" "< 1000" \
    "$(verdict "$([[ "$latency_up" -lt 1000 ]] && echo yes)")"
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "Escape alone to exit, median (us)" "$latency_escape" "-" "< 50000" \
    "$(verdict "$escape_ok")"
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "peak resident memory, $runs runs (KiB)" "$rss_program" "$rss_baseline" "-" "-"
printf '%-36s | %-12s | %-12s | %-18s | %s\n' \
    "shared libraries needed" "$libs_program" "$libs_baseline" \
    "C library only" "$(verdict "$libs_ok")"
[[ "$ratio_ok$libs_ok$latency_ok$escape_ok" == yesyesyesyes ]]
