#!/bin/sh
# The monitor on the kernel's slcan driver behind the adapter emulator: run through
# tools/canvm/run-suite with --bus slcan. POSIX sh (dash, busybox, can-utils). The oracles are
# candump -L on the same interface (what the kernel handed out, error frames included), ip
# -details link (the kernel's state) and the error frames' bytes as <linux/can/error.h> defines
# them.

. "${SUITE_LIB:?realbus-checks.sh runs through tools/canvm/run-suite}"
work=$(mktemp -d /tmp/kmonbus.XXXXXX) || exit 1
command -v tovramon >/dev/null || { fail "tovramon on PATH" "not found"; finish; exit 1; }

rig() { limit 60 slcan-rig "$@" 2>>"$work/rig.err"; }

# both_start NAME IFACE [TOVRAMON-OPTIONS]: tovramon and candump -L (every frame, every error
# class) on IFACE.
both_start() {
    candump -L "$2,0:0,#FFFFFFFF" >"$work/$1.candump" 2>"$work/$1.candump.err" &
    dump=$!
    tovramon -d="$2" $3 >"$work/$1.out" 2>"$work/$1.err" &
    mon=$!
    sleep 0.5
}
both_stop() {
    sleep 0.5
    stop "$mon" "$dump"
}

# said NAME TEXT FILE: FILE has the line TEXT (a fixed string), else FAIL with the file shown.
said() {
    if grep -qF -- "$2" "$3"; then
        pass "$1"
    else
        fail "$1" "no '$2'"
        show "$3"
    fi
}

# Error frames of a candump -L log with CAN_ERR_ACK (0x20) among their classes: the identifier's
# seventh hex digit holds bits 4 to 7.
ack_frames() {
    awk '{ split($3, f, "#") } f[1] ~ /^2/ && length(f[1]) == 8 &&
        substr(f[1], 7, 1) ~ /[2367ABEF]/ { n++ } END { print n + 0 }' "$1"
}
error_frames() {
    awk '{ split($3, f, "#") } f[1] ~ /^2/ && length(f[1]) == 8 { n++ } END { print n + 0 }' "$1"
}

# A cluster on the bus: the monitor on the receiving adapter logs what candump logs, line for
# line (the same kernel receive stamps), and names the interface's state and bit rate.
both_start clean slcan1 --log
i=10
while [ "$i" -lt 30 ]; do
    limit 10 cansend slcan0 "2$i#11223344556677$i" || break
    i=$((i + 1))
done
wait_for "$work/clean.candump" " 229#"
both_stop
if [ "$(wc -l <"$work/clean.candump")" -eq 20 ] && cmp -s "$work/clean.candump" "$work/clean.out"; then
    pass "a cluster present: tovramon --log on slcan1 equals candump -L"
else
    fail "a cluster present: tovramon --log on slcan1 equals candump -L" \
        "$(wc -l <"$work/clean.out") lines against candump's $(wc -l <"$work/clean.candump")"
    show "$work/clean.out" "$work/clean.candump" "$work/clean.err"
fi
said "a cluster present: the start names state and bit rate" \
    "tovramon: slcan1: error-active at 125000 bit/s" "$work/clean.err"
if grep -q "error-frames=\|bus=\|no-ack=" "$work/clean.err"; then
    fail "a cluster present: no error frame, no bus anomaly" "see below"
    show "$work/clean.err"
else
    pass "a cluster present: no error frame, no bus anomaly"
fi

# Frames sent from this machine: the monitor on the sending adapter (slcan0) sees the kernel's
# local copies and says that all of them were sent from here; the one on the other adapter
# (slcan1) sees what the bus carried and says none were. candump -L on each counts the frames.
candump -L slcan0 >"$work/local0.candump" 2>"$work/local0.candump.err" &
dump0=$!
candump -L slcan1 >"$work/local1.candump" 2>"$work/local1.candump.err" &
dump1=$!
tovramon -d=slcan0 --log >"$work/local0.out" 2>"$work/local0.err" &
mon0=$!
tovramon -d=slcan1 --log >"$work/local1.out" 2>"$work/local1.err" &
mon1=$!
sleep 0.5
i=30
while [ "$i" -lt 42 ]; do
    limit 10 cansend slcan0 "3$i#$i" || break
    i=$((i + 1))
done
wait_for "$work/local1.candump" " 341#"
sleep 0.5
stop "$mon0" "$mon1" "$dump0" "$dump1"
sent0=$(wc -l <"$work/local0.candump")
sent1=$(wc -l <"$work/local1.candump")
name="local frames: the monitor on the sending adapter says all were sent from here"
if [ "$sent0" -eq 12 ] && grep -q "^tovramon: $sent0 frames in " "$work/local0.err" &&
    grep -qF "tovramon: $sent0 frames were sent from the monitoring machine itself: they show what was sent, not necessarily what the bus carried" "$work/local0.err"; then
    pass "$name"
else
    fail "$name" "candump -L slcan0 logged $sent0 of 12 frames"
    show "$work/local0.err" "$work/local0.candump"
fi
name="local frames: the monitor on the receiving adapter says none were"
if [ "$sent1" -eq 12 ] && grep -q "^tovramon: $sent1 frames in " "$work/local1.err" &&
    ! grep -q "sent from the monitoring machine" "$work/local1.err"; then
    pass "$name"
else
    fail "$name" "candump -L slcan1 logged $sent1 of 12 frames"
    show "$work/local1.err" "$work/local1.candump"
fi
rig stop

# Nobody acknowledges and the adapter reports its state: the monitor on the sending adapter
# logs the error frames as candump -L does, and its summary counts them as error frames with
# the state and counters they carry.
rig start --adapters 1 -- --cluster absent --reports
both_start noack slcan0 --log
limit 10 cansend slcan0 123#11
wait_link slcan0 'can state ERROR-PASSIVE'
both_stop
errors=$(error_frames "$work/noack.candump")
acks=$(ack_frames "$work/noack.candump")
if [ "$errors" -gt 0 ] && cmp -s "$work/noack.candump" "$work/noack.out"; then
    pass "no ACK: tovramon --log equals candump -L, $errors error frames"
else
    fail "no ACK: tovramon --log equals candump -L" "$errors error frames in candump's log"
    show "$work/noack.out" "$work/noack.candump"
fi
said "no ACK: error frames counted as such" " other=1 fd=0 error-frames=$errors" "$work/noack.err"
said "no ACK: the summary gives the state and counters" \
    "last state error-passive (worst error-passive), tx errors 128, rx errors 0" "$work/noack.err"
said "no ACK: the anomalies say it" " bus=error-passive no-ack=$acks" "$work/noack.err"
rig stop

# Bus-off (a fault on every attempt), the decoded mode: never "anomalies: none".
rig start --adapters 1 -- --cluster fault --reports
both_start busoff slcan0
limit 10 cansend slcan0 200#0000000000000000
wait_link slcan0 'can state BUS-OFF'
both_stop
said "bus-off: the summary's state" "last state bus-off (worst bus-off)" "$work/busoff.err"
said "bus-off: the anomalies say it" " bus=bus-off" "$work/busoff.err"
if grep -q "anomalies: none" "$work/busoff.err" || grep -q "unknown-id" "$work/busoff.err"; then
    fail "bus-off: not hidden" "anomalies: none or unknown-id in the summary"
    show "$work/busoff.err"
else
    pass "bus-off: not hidden"
fi
rig stop
rig start
[ -s "$work/rig.err" ] && show "$work/rig.err"
finish
