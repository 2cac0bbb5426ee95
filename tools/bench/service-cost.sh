#!/bin/sh
# The driver's own cost as its service runs it: tovradrive -d=vcan0 --config
# FILE at 10 Hz (--period 100), nothing else on the bus: with fixed values,
# then following OutGauge packets of outgauge_sender at 60 a second.
# CPU: utime + stime of /proc/PID/stat (clock ticks of 1/100 s) over a span
# after the first 5 s, against the span of /proc/uptime; memory: VmRSS,
# RssAnon and VmHWM of /proc/PID/status at the span's end. Runs in the VM:
#   tools/canvm/run-suite --name service-cost --timeout 900 \
#     --add "$PWD/build/release/tovradrive/tovradrive" --add "$PWD/tools/bench/service-cost.sh" \
#     --add "$PWD/build/release/tests/kernel-drive/outgauge_sender" \
#     -- "$PWD/tools/bench/service-cost.sh" [SECONDS]
. "${SUITE_LIB:?service-cost.sh runs through tools/canvm/run-suite}"
span=${1:-120}
work=$(mktemp -d /tmp/cost.XXXXXX) || exit 1
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# measure NAME CONF: the driver on the settings CONF (a file's text), its
# cost over the span as one PASS line.
measure() {
    printf '# as /etc/tovra/drive-vcan0.conf would hold it\n%s\n' "$2" >"$work/drive-vcan0.conf"
    tovradrive -d=vcan0 --config "$work/drive-vcan0.conf" 2>"$work/drive.err" &
    drive=$!
    sleep 5
    ticks0=$(cpu_ticks "$drive")
    up0=$(cut -d' ' -f1 /proc/uptime)
    sleep "$span"
    ticks1=$(cpu_ticks "$drive")
    up1=$(cut -d' ' -f1 /proc/uptime)
    memory=$(awk '/^(VmRSS|RssAnon|RssFile|RssShmem|VmHWM):/ { printf "%s %s kB, ", $1, $2 }' \
        "/proc/$drive/status")
    kill -TERM "$drive"
    reap "$drive" 20
    status=$?
    if [ "$status" = 0 ] && [ -n "$ticks1" ]; then
        pass "$1" "$(awk -v t0="$ticks0" -v t1="$ticks1" -v u0="$up0" -v u1="$up1" 'BEGIN {
            printf "%d ticks in %.1f s: %.3f %% of one vCPU", t1 - t0, u1 - u0, (t1 - t0) / (u1 - u0) }'); ${memory%, }"
    else
        fail "$1" "exit status $status"
    fi
    show "$work/drive.err"
}

measure "tovradrive at 10 Hz with fixed values" "$(printf 'period = 100\nmph = 50\nrpm = 2000\ncoolant = 80')"
# A game's 60 packets a second (one every 16 ms) for the whole run.
outgauge_sender 4444 --sweep $(((span + 10) * 60)) --gap 16 >/dev/null 2>&1 &
sender=$!
measure "tovradrive at 10 Hz following OutGauge at 60 packets a second" \
    "$(printf 'period = 100\noutgauge = 4444\ntimeout = 10')"
stop "$sender"
rm -rf "$work"
finish
