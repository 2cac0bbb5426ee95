#!/bin/sh
# The part of tools/bench/run that needs a real SocketCAN stack: run by canvm
# (in the VM, or natively where the host has CAN), with canbench, tovrademo
# and, if built, tovramon, tovradrive, outgauge_sender and barereader on PATH. Writes its
# results to $CANVM_OUT.
#
# usage: guest.sh SEND_FRAMES DRAIN_FRAMES FLOOD_FRAMES ROUNDS FLOOD_ROUNDS DEMO_SECONDS MONITOR_SETS DRIVE_SETS
#                 ALONE_SETS ALONE_ROUNDS [PARTS]
#   PARTS: the parts to run, among "sleep send drain flood match demo monitor drive steps alone start"
#   (default all of them)
set -u
[ $# -eq 10 ] || [ $# -eq 11 ] || { echo "usage: guest.sh SEND_FRAMES DRAIN_FRAMES FLOOD_FRAMES ROUNDS FLOOD_ROUNDS DEMO_SECONDS MONITOR_SETS DRIVE_SETS ALONE_SETS ALONE_ROUNDS [PARTS]" >&2; exit 2; }
out=${CANVM_OUT:-/out}
send_frames=$1 drain_frames=$2 flood_frames=$3 rounds=$4 flood_rounds=$5 demo_seconds=$6 monitor_sets=$7
drive_sets=$8
alone_sets=$9 alone_rounds=${10}
parts=" ${11:-sleep send drain flood match demo monitor drive steps alone start} "
want() { case $parts in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
cangen=$(command -v cangen) || { echo "guest: cangen not found" >&2; exit 2; }
status=0
step() { echo "guest: $*" >&2; }
# Every step has a time limit far above what it takes (timeout: busybox's in
# the VM, coreutils' natively), so that a hang ends the step, not the run.

{
    grep -m1 'model name' /proc/cpuinfo
    echo "kernel: $(uname -r)"
    echo "cpus: $(grep -c ^processor /proc/cpuinfo)"
    echo "run: ${CANVM_RUN:-unknown}"
} >"$out/guest-machine.txt"

if want sleep; then
    step "sleep probe"
    timeout -k 5 60 canbench sleep 200 >"$out/sleep.tsv" || status=1
fi

if want send; then
    step "send: $rounds rounds of $send_frames frames"
    timeout -k 5 300 canbench send vcan0 "$send_frames" "$rounds" "$cangen" >"$out/send.tsv" || status=1
fi

if want drain; then
    step "drain: $rounds rounds of $drain_frames frames"
    timeout -k 5 300 canbench drain vcan0 "$drain_frames" "$rounds" >"$out/drain.tsv" || status=1
fi

if want flood; then
    step "flood: $flood_rounds rounds of $flood_frames frames"
    timeout -k 5 300 canbench flood vcan0 "$flood_frames" "$flood_rounds" "$cangen" >"$out/flood.tsv" || status=1
fi

if want match; then
    step "matcher: $rounds rounds"
    timeout -k 5 300 canbench match 2000 "$rounds" >"$out/match.tsv" || status=1
fi

if want demo; then
    # The demo, idle otherwise, watched by candump with the kernel's receive
    # time stamps (switched on at its start, a second before the demo's first frame).
    step "demo: $demo_seconds s"
    timeout -k 5 $((demo_seconds + 30)) candump -L vcan0 >"$out/demo.log" 2>"$out/demo-candump.err" &
    dump=$!
    sleep 1
    timeout -k 5 $((demo_seconds + 30)) tovrademo -d=vcan0 >/dev/null 2>"$out/demo.err" &
    demo=$!
    sleep "$demo_seconds"
    kill "$demo"
    wait "$demo" 2>/dev/null
    sleep 1
    kill "$dump"
    wait "$dump" 2>/dev/null
fi

if want monitor && command -v tovramon >/dev/null 2>&1 && [ "$monitor_sets" -gt 0 ]; then
    # The monitor's start and idle waiting, with nothing on the bus: taken off
    # its processor time below.
    step "monitor: idle"
    time -p timeout -k 5 30 tovramon -d=vcan0 --seconds 2 >/dev/null 2>"$out/monitor-idle.err" || status=1
    # The monitor against a saturated 1 Mbit/s bus (9,000 frames/s), beside a
    # plain read(2) + SIOCGSTAMP reader on the same frames; then at full speed.
    frames=$((monitor_sets * 6))
    for rate in 9000 0; do
        step "monitor: $monitor_sets sets at ${rate} frames/s (0: full speed)"
        time -p timeout -k 5 $((frames / 300 + 40)) tovramon -d=vcan0 --count "$frames" \
            --seconds $((frames / 300 + 10)) >/dev/null 2>"$out/monitor-$rate.err" &
        mon=$!
        timeout -k 5 $((frames / 300 + 40)) canbench listen vcan0 $((frames / 300 + 10)) >"$out/listen-$rate.tsv" &
        lis=$!
        sleep 1
        timeout -k 5 300 canbench sets vcan0 "$monitor_sets" "$rate" >"$out/sets-$rate.tsv" || status=1
        wait "$lis" || status=1
        wait "$mon" || status=1
    done
fi
if want drive && command -v tovradrive >/dev/null 2>&1 && command -v outgauge_sender >/dev/null 2>&1 &&
    [ "$drive_sets" -gt 0 ]; then
    # tovradrive following OutGauge packets sent every 137 ms (out of step
    # with the 100 ms period, so packets land at every phase of it), each
    # with its own speed; candump's receive stamps give the sets' times.
    packets=$(((drive_sets * 100 - 2000) / 137))
    step "drive: $drive_sets sets at 100 ms, $packets OutGauge packets"
    limit=$((drive_sets / 10 + 60))
    timeout -k 5 "$limit" candump -L vcan0 >"$out/drive.log" 2>"$out/drive-candump.err" &
    dump=$!
    sleep 1
    timeout -k 5 "$limit" tovradrive -d=vcan0 --outgauge 4444 --count "$drive_sets" --timeout 10 \
        2>"$out/drive.err" &
    drive=$!
    sleep 0.5
    timeout -k 5 "$limit" outgauge_sender 4444 --sweep "$packets" --gap 137 \
        >"$out/drive-packets.txt" || status=1
    wait "$drive" || status=1
    sleep 0.5
    kill "$dump"
    wait "$dump" 2>/dev/null

    # The same at --period 20 (five times the sets, the same time), packets
    # every 37 ms: how old a game's value is when its set leaves.
    sets20=$((drive_sets * 5))
    packets=$(((sets20 * 20 - 2000) / 37))
    step "drive: $sets20 sets at 20 ms, $packets OutGauge packets"
    timeout -k 5 "$limit" candump -L vcan0 >"$out/drive20.log" 2>"$out/drive20-candump.err" &
    dump=$!
    sleep 1
    timeout -k 5 "$limit" tovradrive -d=vcan0 --outgauge 4444 --period 20 --count "$sets20" \
        --timeout 10 2>"$out/drive20.err" &
    drive=$!
    sleep 0.5
    timeout -k 5 "$limit" outgauge_sender 4444 --sweep "$packets" --gap 37 \
        >"$out/drive20-packets.txt" || status=1
    wait "$drive" || status=1
    sleep 0.5
    kill "$dump"
    wait "$dump" 2>/dev/null
fi
# steps_run PERIOD PACKETS: tovradrive at --period PERIOD following a drive
# (outgauge_sender --drive: 60 packets a second, speed and engine speed
# rising and falling smoothly) for PACKETS packets; candump's log of the wire
# in steps-PERIOD.log, from which report.py takes the steps between sets.
steps_run() {
    sets=$(($2 * 1000 / 60 / $1 + 1000 / $1))
    limit=$(($2 / 60 + 60))
    step "steps: $2 packets of a drive at 60 a second, sets every $1 ms"
    timeout -k 5 "$limit" candump -L vcan0 >"$out/steps-$1.log" 2>"$out/steps-$1-candump.err" &
    dump=$!
    sleep 1
    timeout -k 5 "$limit" tovradrive -d=vcan0 --outgauge 4444 --period "$1" --count "$sets" \
        --timeout 10 2>"$out/steps-$1.err" &
    drive=$!
    sleep 0.5
    timeout -k 5 "$limit" outgauge_sender 4444 --drive "$2" >"$out/steps-$1-packets.txt" || status=1
    wait "$drive" || status=1
    sleep 0.5
    kill "$dump"
    wait "$dump" 2>/dev/null
}
if want steps && command -v tovradrive >/dev/null 2>&1 && command -v outgauge_sender >/dev/null 2>&1 &&
    [ "$drive_sets" -gt 0 ]; then
    # Twice the 100 ms run's sets in packets: 1,300 (one whole rise and fall
    # of the speed, 21.7 s) in the full run.
    steps_run 100 $((drive_sets * 2))
    steps_run 20 $((drive_sets * 2))
fi
if want alone && command -v tovramon >/dev/null 2>&1 && [ "$alone_sets" -gt 0 ]; then
    # Each reader alone on the same queued frames (canbench alone: stopped
    # while the sets are queued, timed from being let go until it ends after
    # the last frame, and again after the first frame only): the monitor
    # decoded and logging, candump -L, a plain read + SIOCGSTAMP loop and,
    # where it was added, the bare recvmmsg + SO_TIMESTAMP loop reading only
    # and writing the same log lines. Every receive queue holds them all.
    # %N: the frames a run reads.
    n=$((alone_sets * 6))
    set -- "monitor=exec tovramon -d=vcan0 --count %N --seconds 120" \
        "monitor --log=exec tovramon --log -d=vcan0 --count %N --seconds 120" \
        "candump -L=exec candump -L -n %N -r 33554432 vcan0" \
        "read+stamp=exec canbench reader vcan0 %N"
    if command -v barereader >/dev/null 2>&1; then
        set -- "$@" "recvmmsg=exec barereader vcan0 %N" "recvmmsg --log=exec barereader --log vcan0 %N"
    fi
    step "readers alone: $alone_rounds rounds of $n queued frames, $# readers"
    timeout -k 5 $((alone_rounds * $# * 2 * 5 + 60)) canbench alone vcan0 "$alone_sets" "$alone_rounds" \
        "$@" >"$out/alone.tsv" 2>"$out/alone.err" || status=1
fi
if want start && command -v tovramon >/dev/null 2>&1 && [ "$alone_rounds" -gt 0 ]; then
    # Start-up: each program from exec to exit on one frame, a frame going
    # out every millisecond (canbench start), in turn, five rounds for each
    # of the readers alone's: the monitor without --http against candump;
    # beside them, where they were brought, the floors: the monitor ending
    # after its options (--version), and a one-frame reader with the C
    # library only and with the C++ runtime (startreader).
    set -- "monitor=tovramon -d=vcan0 --count 1 --seconds 20" "candump -L=candump -L -n 1 vcan0" \
        "monitor --version=tovramon --version"
    for floor in startreader_c startreader_cxx; do
        command -v "$floor" >/dev/null 2>&1 && set -- "$@" "$floor=$floor vcan0"
    done
    start_rounds=$((alone_rounds * 5))
    step "start-up: $start_rounds rounds of $# programs"
    timeout -k 5 $((start_rounds * $# * 10 + 60)) canbench start vcan0 "$start_rounds" \
        "$@" >"$out/start.tsv" 2>"$out/start.err" || status=1
fi
step "done"
exit $status
