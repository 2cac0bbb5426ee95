#!/bin/sh
# tovradrive on the VM's real buses: run through tools/canvm/run-suite with --bus slcan
# (argument "slcan") or --bus sja1000 (argument "sja1000"). POSIX sh. Each condition gives its
# lines (counted and compared whole), a summary whose counts agree with what the emulated adapter
# saw (its log, /run/slcan/emulator.log) or what candump received, and an exit status: 0 for a
# bus that carried the frames, 3 for a run that ended with the cluster not reached.

. "${SUITE_LIB:?drive-checks.sh runs through tools/canvm/run-suite}"
bus=${1:?usage: drive-checks.sh slcan|sja1000}
work=$(mktemp -d /tmp/kdrivebus.XXXXXX) || exit 1

rig() { limit 60 slcan-rig "$@" 2>>"$work/rig.err"; }

# drive NAME SECONDS IFACE [OPTIONS...]: tovradrive for SECONDS, its lines in NAME.err, its exit
# status in $status.
drive() {
    name=$1 seconds=$2 iface=$3
    shift 3
    limit $((seconds + 30)) tovradrive -d="$iface" --mph 30 --seconds "$seconds" "$@" 2>"$work/$name.err"
    status=$?
}
# lines NAME PATTERN: how many of NAME's lines match PATTERN (grep -E, whole line).
lines() { grep -cxE "$2" "$work/$1.err"; }
# summary NAME FIELD: a number from the summary line: sets, failed or confirmed.
summary() {
    case $2 in
        sets) sed -n 's/^tovradrive: \([0-9]*\) sets sent.*/\1/p' "$work/$1.err" ;;
        failed) sed -n 's/^tovradrive: .*, \([0-9]*\) frames failed,.*/\1/p' "$work/$1.err" ;;
        confirmed) sed -n 's/^tovradrive: .*, \([0-9]*\) frames confirmed by the bus.*/\1/p' "$work/$1.err" ;;
    esac
}
# emulator FIELD: adapter 0's count after slcan-rig stop (queued, sent, dropped-full).
emulator() { sed -n "s/^.*adapter 0: .*$1 \([0-9]*\).*/\1/p" /run/slcan/emulator.log | tail -n 1; }

start_line() { echo "tovradrive: $1 at 125000 bit/s, error-active, a set every 100 ms, fixed values"; }
question="is the cluster powered, connected to this bus at 125000 bit/s, and is the bus terminated\\?"
noack="tovradrive: no ACK on slcan0 \\(error-passive, tx errors 128\\): $question"
likely="tovradrive: no ACK on slcan0 is the likely cause \\(writes keep failing with No buffer space available and the adapter reports no errors\\): $question"
busoff="tovradrive: slcan0 is bus-off: frames are now dropped without an error; check that the cluster runs at 125000 bit/s as well, the wiring \\(CAN-H, CAN-L, ground\\) and the termination, then restart it with: ip link set slcan0 down && ip link set slcan0 up \\(slcan0's driver cannot restart\\)"
nobufs="tovradrive: writes to slcan0 fail: No buffer space available"
back="tovradrive: slcan0 is back to normal after [0-9.]+ s of no ACK, [0-9]+ frames lost"
final="tovradrive: [0-9]+ sets sent and the park set, [0-9]+ frames failed, [0-9]+ deadlines skipped"

# check NAME CONDITION DETAIL: pass or fail, showing the lines and the emulator's log on failure.
check() {
    if [ "$2" = yes ]; then
        pass "$1"
    else
        fail "$1" "$3"
        show "$work/$name.err"
        [ -f /run/slcan/emulator.log ] && tail -n 5 /run/slcan/emulator.log
    fi
}

if [ "$bus" = slcan ]; then
    # The clean run: 10 sets a second with the alert frame (seven frames), 6 s at 125 kbit/s, a
    # cluster that acknowledges. Nothing lost; a monitor on the second adapter logs what candump
    # logs there.
    candump -L slcan1 >"$work/clean.dump" 2>&1 &
    dump=$!
    tovramon --log -d=slcan1 --seconds 12 >"$work/clean.mon" 2>"$work/clean.monerr" &
    mon=$!
    sleep 0.5
    drive clean 6 slcan0 --alert 1
    sleep 0.5
    stop "$dump"
    reap "$mon" 15
    rig stop
    sets=$(summary clean sets) queued=$(emulator queued) sent=$(emulator sent)
    want=$(((sets + 1) * 7 - 1)) # the park set has no alert frame
    ok=no
    [ "$status" = 0 ] && [ "$(wc -l <"$work/clean.err")" = 2 ] &&
        [ "$(head -n 1 "$work/clean.err")" = "$(start_line slcan0)" ] &&
        [ "$(lines clean "$final")" = 1 ] && [ "$(summary clean failed)" = 0 ] &&
        [ "$sets" -ge 55 ] && [ "$sets" -le 61 ] && [ "$queued" = "$want" ] && [ "$sent" = "$want" ] &&
        [ "$(wc -l <"$work/clean.dump")" = "$want" ] &&
        [ "$(cut -d' ' -f2- "$work/clean.mon")" = "$(cut -d' ' -f2- "$work/clean.dump")" ] && ok=yes
    check "clean run: 10 Hz, seven frames, 0 lost, tovramon --log as candump -L" $ok \
        "exit $status, $sets sets, $want frames wanted, emulator queued $queued sent $sent, $(wc -l <"$work/clean.dump") dumped, $(wc -l <"$work/clean.mon") logged"
    if [ "$ok" = no ]; then diff "$work/clean.mon" "$work/clean.dump" | head -n 10; fi

    # No cluster, the adapter reports its state: one no-ACK line naming error-passive.
    rig start --adapters 1 -- --cluster absent --reports
    drive noack 3 slcan0
    rig stop
    ok=no
    [ "$status" = 3 ] && [ "$(lines noack "$noack")" = 1 ] && [ "$(lines noack "$nobufs")" -le 1 ] &&
        [ "$(wc -l <"$work/noack.err")" = $((3 + $(lines noack "$nobufs"))) ] &&
        [ "$(emulator sent)" = 0 ] && [ "$(summary noack failed)" -gt 0 ] && ok=yes
    check "no ACK with state reports: one line, exit 3, nothing sent" $ok "exit $status, emulator sent $(emulator sent)"

    # No cluster, an adapter that reports nothing and stops reading when full: ENOBUFS, and after
    # a second of it the likely cause.
    rig start --adapters 1 -- --cluster absent
    drive silent 3 slcan0
    rig stop
    ok=no
    [ "$status" = 3 ] && [ "$(lines silent "$nobufs")" = 1 ] && [ "$(lines silent "$likely")" = 1 ] &&
        [ "$(wc -l <"$work/silent.err")" = 4 ] && [ "$(emulator sent)" = 0 ] &&
        [ "$(emulator queued)" = 16 ] && [ "$(summary silent failed)" -gt 100 ] && ok=yes
    check "no ACK without state reports: ENOBUFS named as its likely cause, exit 3" $ok \
        "exit $status, emulator queued $(emulator queued) sent $(emulator sent)"

    # bus-off, from a fault on every attempt and from a cluster at another bit rate: the kernel
    # drops the frames with success; slcan cannot restart, so the command is down and up.
    for how in "fault:--cluster fault" "bitrate:--cluster-bitrate 500000"; do
        case_name=${how%%:*}
        # shellcheck disable=SC2086 # the emulator's options are words
        rig start --adapters 1 -- ${how#*:} --reports
        drive "off-$case_name" 3 slcan0
        rig stop
        name=off-$case_name
        sets=$(summary "$name" sets) failed=$(summary "$name" failed)
        ok=no
        [ "$status" = 3 ] && [ "$(lines "$name" "$busoff")" = 1 ] &&
            [ "$(lines "$name" "tovradrive: slcan0 is back to normal.*")" = 0 ] &&
            [ "$(emulator sent)" = 0 ] && [ "$failed" -ge $(((sets - 2) * 6)) ] && ok=yes
        check "bus-off ($case_name): one line with down and up, the dropped frames lost, exit 3" $ok \
            "exit $status, $sets sets, $failed failed, emulator sent $(emulator sent)"
    done

    # Listen-only: the kernel drops every frame; the line comes before the first set.
    rig start --adapters 1 --down
    ip link set slcan0 type can bitrate 125000 listen-only on && ip link set slcan0 up
    drive listen 2 slcan0
    rig stop
    sets=$(summary listen sets)
    ok=no
    [ "$status" = 3 ] && [ "$(wc -l <"$work/listen.err")" = 3 ] &&
        [ "$(sed -n 2p "$work/listen.err")" = "tovradrive: slcan0 is in listen-only mode: nothing will be sent (the kernel drops every frame without an error); turn it off with: ip link set slcan0 down && ip link set slcan0 type can listen-only off && ip link set slcan0 up" ] &&
        [ "$(summary listen failed)" = $(((sets + 1) * 6)) ] && [ "$(emulator queued)" = 0 ] && ok=yes
    check "listen-only: one line, every frame lost, exit 3" $ok "exit $status, $sets sets, $(summary listen failed) failed"

    # Cut for 3 s and plugged back: one no-ACK line, one return with the frames lost, exit 0.
    # The speed goes from 10 to 50 mph during the cut: after it, what reaches the bus at 10 mph
    # is only what the adapter and the kernel's queue held (16 + 10 + 1 frames: under five sets),
    # never the sets of the whole cut (about 30).
    printf 'mph=10\nwait 2\nmph=50\n' >"$work/cut.script"
    rig start --adapters 1 -- --cluster present:1000,absent:3000,present --reports
    drive cut 7 slcan0 --script "$work/cut.script"
    rig stop
    stale=$(awk '/ ack error / { cut = 1 } cut && / sent t2008000001/ { n++ } END { print n + 0 }' /run/slcan/emulator.log)
    fresh=$(awk '/ ack error / { cut = 1 } cut && / sent t2008000005/ { n++ } END { print n + 0 }' /run/slcan/emulator.log)
    ok=no
    [ "$stale" -le 5 ] && [ "$fresh" -ge 20 ] && ok=yes
    check "cut and back: no burst of stale sets, current values after it" $ok \
        "after the cut began $stale sets at 10 mph and $fresh at 50 mph reached the bus"
    ok=no
    [ "$status" = 0 ] && [ "$(lines cut "$noack")" = 1 ] && [ "$(lines cut "$back")" = 1 ] &&
        [ "$(grep -n "no ACK on" "$work/cut.err" | cut -d: -f1)" -lt "$(grep -n "back to normal" "$work/cut.err" | cut -d: -f1)" ] &&
        [ "$(emulator sent)" -gt 0 ] && ok=yes
    check "cut and back: one no-ACK line, one return, exit 0" $ok "exit $status"

    # An adapter that answers BEL and drops when full: every write succeeds, the kernel says
    # nothing; its ACK error reports still name the cause, and the exit is not 0.
    rig start --adapters 1 -- --cluster absent --reports --buffer 16 --when-full bell
    drive bell 3 slcan0
    rig stop
    ok=no
    [ "$status" = 3 ] && [ "$(lines bell "$noack")" = 1 ] && [ "$(lines bell "$nobufs")" = 0 ] &&
        [ "$(emulator sent)" = 0 ] && [ "$(emulator dropped-full)" -gt 0 ] && ok=yes
    check "BEL-dropping adapter: no ACK named, exit 3" $ok "exit $status, emulator dropped $(emulator dropped-full)"
    rig start
elif [ "$bus" = sja1000 ]; then
    # A queue of 10 with the driver's echo: a set of seven with its pauses fits; every frame is
    # confirmed, as many as can1 received.
    candump -L can1 >"$work/queue.dump" 2>&1 &
    dump=$!
    sleep 0.3
    drive queue 2 can0 --alert 1
    sleep 0.3
    stop "$dump"
    name=queue
    sets=$(summary queue sets) confirmed=$(summary queue confirmed)
    ok=no
    [ "$status" = 0 ] && [ "$(head -n 1 "$work/queue.err")" = "$(start_line can0)" ] &&
        [ "$(summary queue failed)" = 0 ] && [ "$confirmed" = $(((sets + 1) * 7 - 1)) ] &&
        [ "$(wc -l <"$work/queue.dump")" = "$confirmed" ] && ok=yes
    check "queue of 10 with echo: every frame confirmed by the bus" $ok \
        "exit $status, $sets sets, $confirmed confirmed, $(wc -l <"$work/queue.dump") received"

    # Listen-only: the driver drops the frames with success; nothing reaches can1.
    ip link set can0 down && ip link set can0 type can bitrate 125000 listen-only on && ip link set can0 up
    candump -L can1 >"$work/listen.dump" 2>&1 &
    dump=$!
    sleep 0.3
    drive listen 2 can0
    sleep 0.3
    stop "$dump"
    ip link set can0 down && ip link set can0 type can listen-only off && ip link set can0 up
    name=listen
    sets=$(summary listen sets)
    ok=no
    [ "$status" = 3 ] && [ "$(lines listen "tovradrive: can0 is in listen-only mode: nothing will be sent.*")" = 1 ] &&
        [ "$(summary listen failed)" = $(((sets + 1) * 6)) ] && [ "$(summary listen confirmed)" = 0 ] &&
        [ ! -s "$work/listen.dump" ] && ok=yes
    check "listen-only on the SJA1000: one line, nothing confirmed, exit 3" $ok "exit $status"

    # Bit timing not set (the cards as the driver makes them, before anyone configured them): the
    # link cannot come up; the run says how to bring it up (the bit rate to be filled in), waits
    # for it, sends nothing, and is not called a success.
    rmmod kvaser_pci && insmod /canvm/bus-modules/kvaser_pci.ko && sleep 0.5
    if ip link set can0 up 2>"$work/up.err"; then
        fail "bit timing not set" "can0 came up without a bit rate"
    else
        drive bittiming 1 can0
        name=bittiming
        ok=no
        [ "$status" = 3 ] && [ "$(head -n 1 "$work/bittiming.err")" = "tovradrive: can0, stopped, a set every 100 ms, fixed values" ] &&
            [ "$(sed -n 2p "$work/bittiming.err")" = "tovradrive: can0 is down; bring it up with: ip link set can0 up type can bitrate BITRATE" ] &&
            [ "$(lines bittiming "tovradrive: the park set cannot be sent: can0 is down")" = 1 ] &&
            [ "$(lines bittiming "tovradrive: 0 sets sent, 0 frames failed, 0 deadlines skipped, [0-9]+ sets not sent, 0 frames confirmed by the bus")" = 1 ] &&
            [ "$(wc -l <"$work/bittiming.err")" = 4 ] && ok=yes
        check "bit timing not set: the down line with the command, nothing sent, exit 3" $ok "exit $status, ip said: $(cat "$work/up.err")"
    fi
    for i in 0 1; do ip link set can$i type can bitrate 125000 && ip link set can$i up; done
else
    fail "bus argument" "'$bus' is neither slcan nor sja1000"
fi
[ -s "$work/rig.err" ] && show "$work/rig.err"
finish
