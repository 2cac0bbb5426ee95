#!/bin/sh
# The driver's own cost as its service runs it: tovradrive -d=vcan0 --config
# FILE with fixed values at 10 Hz (--period 100), nothing else on the bus.
# CPU: utime + stime of /proc/PID/stat (clock ticks of 1/100 s) over a span
# after the first 5 s, against the span of /proc/uptime; memory: VmRSS,
# RssAnon and VmHWM of /proc/PID/status at the span's end. Runs in the VM:
#   tools/canvm/run-suite --name service-cost --timeout 900 \
#     --add "$PWD/build/release/tovradrive/tovradrive" --add "$PWD/tools/bench/service-cost.sh" \
#     -- "$PWD/tools/bench/service-cost.sh" [SECONDS]
. "${SUITE_LIB:?service-cost.sh runs through tools/canvm/run-suite}"
span=${1:-120}
work=$(mktemp -d /tmp/cost.XXXXXX) || exit 1
printf '# as /etc/tovra/drive-vcan0.conf would hold it\nperiod = 100\nmph = 50\nrpm = 2000\ncoolant = 80\n' \
    >"$work/drive-vcan0.conf"
tovradrive -d=vcan0 --config "$work/drive-vcan0.conf" 2>"$work/drive.err" &
drive=$!
sleep 5
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$drive/stat"; }
ticks0=$(cpu_ticks)
up0=$(cut -d' ' -f1 /proc/uptime)
sleep "$span"
ticks1=$(cpu_ticks)
up1=$(cut -d' ' -f1 /proc/uptime)
memory=$(awk '/^(VmRSS|RssAnon|RssFile|VmHWM):/ { printf "%s %s kB, ", $1, $2 }' "/proc/$drive/status")
kill -TERM "$drive"
reap "$drive" 20
status=$?
if [ "$status" = 0 ] && [ -n "$ticks1" ]; then
    pass "tovradrive at 10 Hz, as the service runs it" "$(awk -v t0="$ticks0" -v t1="$ticks1" \
        -v u0="$up0" -v u1="$up1" 'BEGIN { printf "%d ticks in %.1f s: %.3f %% of one vCPU", t1 - t0, u1 - u0, (t1 - t0) / (u1 - u0) }'); ${memory%, }"
else
    fail "tovradrive at 10 Hz, as the service runs it" "exit status $status"
fi
show "$work/drive.err"
rm -rf "$work"
finish
