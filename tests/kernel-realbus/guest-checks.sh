#!/bin/sh
# The VM's real buses come up and carry frames: run through tools/canvm/run-suite with
# --bus slcan (argument "slcan") or --bus sja1000 (argument "sja1000"). POSIX sh (dash, busybox,
# can-utils). The oracles are the kernel (ip -details link, error frames in candump's log) and
# candump on the receiving interface; the emulator's log says what the simulated bus did.

. "${SUITE_LIB:?guest-checks.sh runs through tools/canvm/run-suite}"
bus=${1:?usage: guest-checks.sh slcan|sja1000}
work=$(mktemp -d /tmp/krealbus.XXXXXX) || exit 1

# Starts candump -L on its arguments into FILE (the first) and gives it time to open its socket.
dump_start() {
    dump_file=$1
    shift
    candump -L "$@" >"$dump_file" 2>"$dump_file.err" &
    dump=$!
    sleep 0.3
}
dump_stop() {
    sleep 0.3
    stop "$dump"
}

# check_up NAME IFACE: the interface is up, error-active, at 125000 bit/s.
check_up() {
    ip -details link show "$2" >"$work/$2.link" 2>&1
    if grep -q '[<,]UP[,>]' "$work/$2.link" && grep -q 'can state ERROR-ACTIVE' "$work/$2.link" &&
        grep -q 'bitrate 125000' "$work/$2.link"; then
        pass "$1"
    else
        fail "$1" "ip -details link show $2 does not say UP, ERROR-ACTIVE and bitrate 125000"
        show "$work/$2.link"
    fi
}

# check_carries NAME FROM TO: 20 frames sent one by one on FROM arrive on TO, in order.
check_carries() {
    : >"$work/$1.want"
    dump_start "$work/$1.got" "$3"
    i=10
    while [ "$i" -lt 30 ]; do
        limit 10 cansend "$2" "1$i#11223344556677$i" || break
        echo "$3 1$i#11223344556677$i" >>"$work/$1.want"
        i=$((i + 1))
    done
    # wait until the 20th arrived (at 125 kbit/s they take about 20 ms on the bus)
    wait_for "$work/$1.got" " 129#"
    dump_stop
    cut -d' ' -f2,3 "$work/$1.got" >"$work/$1.seen"
    if [ "$i" -eq 30 ] && cmp -s "$work/$1.want" "$work/$1.seen"; then
        pass "$1"
    else
        fail "$1" "$(wc -l <"$work/$1.seen") of 20 frames arrived on $3 as sent (cansend stopped at $i)"
        show "$work/$1.seen" "$work/$1.got.err"
    fi
}

rig() { limit 60 slcan-rig "$@" 2>>"$work/rig.err"; }

if [ "$bus" = slcan ]; then
    check_up "slcan0 comes up" slcan0
    check_up "slcan1 comes up" slcan1
    check_carries "slcan0 to slcan1 through the emulator with a cluster" slcan0 slcan1
    rig stop
    if grep -q "adapter 0: queued 20 sent 20 " /run/slcan/emulator.log &&
        grep -q "adapter 1: .* received 20$" /run/slcan/emulator.log; then
        pass "the emulated bus carried the 20 frames"
    else
        fail "the emulated bus carried the 20 frames" "its counts are not 20 queued, 20 sent, 20 received"
        show /run/slcan/emulator.log
    fi

    # Written faster than the bus carries them, frames arrive no faster than the bit rate: an
    # 8-byte frame of 0xAA is 112 bits with the intermission (the emulator's unit tests count
    # them), 5.6 ms at 20 kbit/s; the host side alone hands a frame over in about 1 ms under
    # TCG, so without pacing they would come several times faster. cangen stops at its first
    # ENOBUFS (the queues are full).
    rig start --bitrate 20000
    dump_start "$work/paced.got" slcan1
    limit 20 cangen slcan0 -g 0 -n 100 -I 555 -L 8 -D AAAAAAAAAAAAAAAA 2>/dev/null
    wait_for "$work/paced.got" "#" && sleep 1
    n=0
    while [ "$n" -lt 100 ] && ! cmp -s "$work/paced.got" "$work/paced.last"; do
        cp "$work/paced.got" "$work/paced.last" # until no more frames come
        sleep 0.5
        n=$((n + 1))
    done
    dump_stop
    paced=$(awk '{ t = substr($1, 2, length($1) - 2) + 0; if (NR == 1) first = t; last = t }
        END { printf "%d %d\n", NR, (last - first) * 1000000 }' "$work/paced.got")
    k=${paced% *} span=${paced#* }
    if [ "$k" -ge 10 ] && [ "$span" -ge $(((k - 1) * 5600 * 9 / 10)) ] &&
        [ "$span" -le $(((k - 1) * 5600 * 4)) ]; then
        pass "frames paced at 20 kbit/s: $k frames in $span us"
    else
        fail "frames paced at 20 kbit/s" "$k frames in $span us, $(((k - 1) * 5600)) us on the bus"
    fi
    rig stop

    # Nobody acknowledges, and the adapter reports its state: the kernel learns error-passive.
    rig start --adapters 1 -- --cluster absent --reports
    dump_start "$work/noack.log" slcan0,0~0,#FFFFFFFF
    limit 10 cansend slcan0 123#11
    # slcan keeps no counters for ip to show (no berr-counter): they come in the error frames.
    if wait_link slcan0 'can state ERROR-PASSIVE'; then
        pass "no ACK with state reports: ip says ERROR-PASSIVE"
    else
        fail "no ACK with state reports: ip says ERROR-PASSIVE" "$(ip -details link show slcan0 | grep state)"
    fi
    dump_stop
    # The error frames (<linux/can/error.h>): ACK errors, class CAN_ERR_ACK (0x20) with
    # CAN_ERR_PROT_LOC_ACK (0x19) in byte 3; and the controller's state, class CAN_ERR_CRTL
    # (0x04) with byte 1 TX_WARNING (0x08), then TX_PASSIVE (0x20), the transmit error counter
    # in byte 6 (0x60 = 96, then 0x80 = 128) and the receive counter in byte 7 (0).
    awk '{ split($3, f, "#"); id = f[1]; d = f[2] }
        id ~ /^2/ && substr(d, 7, 2) == "19" { ack++ }
        id ~ /^2/ && substr(id, 8, 1) ~ /[4567CDEF]/ { print substr(d, 3, 2), substr(d, 13, 4) }
        END { print "ack", ack + 0 }' "$work/noack.log" >"$work/noack.states"
    if [ "$(sed -n '1,2p' "$work/noack.states" | paste -sd' ')" = "08 6000 20 8000" ] &&
        ! grep -q '^ack 0$' "$work/noack.states"; then
        pass "no ACK with state reports: error frames say ACK, warning at 96, passive at 128"
    else
        fail "no ACK with state reports: error frames say ACK, warning at 96, passive at 128" "see below"
        show "$work/noack.states" "$work/noack.log"
    fi
    rig stop

    # Without state reports the kernel cannot know: it still says error-active, while the
    # emulated adapter went error-passive.
    rig start --adapters 1 -- --cluster absent
    limit 10 cansend slcan0 123#11
    sleep 1
    if ip -details link show slcan0 | grep -q 'can state ERROR-ACTIVE' &&
        grep -q ' 0 error-passive tec 128' /run/slcan/emulator.log; then
        pass "no ACK without state reports: the adapter is error-passive, the kernel does not know"
    else
        fail "no ACK without state reports: the adapter is error-passive, the kernel does not know" \
            "$(ip -details link show slcan0 | grep state)"
        show /run/slcan/emulator.log
    fi
    rig stop

    # Cut and plugged back: five frames wait in the adapter while nobody acknowledges (the
    # kernel learns error-passive), then all five reach the cluster and the state comes down.
    rig start --adapters 1 -- --cluster absent:3000,present --reports
    for i in 1 2 3 4 5; do limit 10 cansend slcan0 12$i#0$i; done
    if wait_link slcan0 'can state ERROR-PASSIVE' && wait_link slcan0 'can state ERROR-WARNING'; then
        rig stop
        if grep -q "adapter 0: queued 5 sent 5 " /run/slcan/emulator.log; then
            pass "cut and back: passive during the cut, warning after, the held frames sent"
        else
            fail "cut and back: passive during the cut, warning after, the held frames sent" "not 5 queued and sent"
            show /run/slcan/emulator.log
        fi
    else
        fail "cut and back: passive during the cut, warning after, the held frames sent" \
            "$(ip -details link show slcan0 | grep state)"
        rig stop
    fi

    # A full adapter that stops reading its host: the kernel's queue fills, writes fail.
    rig start --adapters 1 -- --cluster absent --buffer 16
    n=0
    while [ "$n" -lt 300 ] && limit 10 cansend slcan0 123#11 2>"$work/full.err"; do n=$((n + 1)); done
    rig stop
    if [ "$n" -lt 300 ] && grep -q 'No buffer space available' "$work/full.err" &&
        grep -q "adapter 0: queued 16 sent 0 dropped-full 0 " /run/slcan/emulator.log; then
        pass "a full adapter that stops reading: ENOBUFS after $n writes, 16 frames held"
    else
        fail "a full adapter that stops reading: ENOBUFS after $n writes, 16 frames held" "$(cat "$work/full.err")"
        show /run/slcan/emulator.log
    fi

    # A full adapter that answers BEL: every write succeeds, the adapter drops what it cannot hold.
    rig start --adapters 1 -- --cluster absent --buffer 16 --when-full bell
    n=0
    while [ "$n" -lt 40 ] && limit 10 cansend slcan0 123#11 2>"$work/bell.err"; do n=$((n + 1)); done
    sleep 0.5
    rig stop
    if [ "$n" -eq 40 ] && grep -q "adapter 0: queued 16 sent 0 dropped-full 24 " /run/slcan/emulator.log; then
        pass "a full adapter that answers BEL: 40 writes succeed, 24 frames dropped"
    else
        fail "a full adapter that answers BEL: 40 writes succeed, 24 frames dropped" "$n writes passed: $(cat "$work/bell.err")"
        show /run/slcan/emulator.log
    fi
    rig start
elif [ "$bus" = sja1000 ]; then
    check_up "can0 comes up" can0
    check_up "can1 comes up" can1
    if grep -q 'qlen 10' "$work/can0.link" && grep -q '[<,]ECHO[,>]' "$work/can0.link"; then
        pass "can0 has a queue of 10 and echoes transmitted frames"
    else
        fail "can0 has a queue of 10 and echoes transmitted frames" "no qlen 10 or ECHO"
        show "$work/can0.link"
    fi
    check_carries "can0 to can1 on the SJA1000 cards" can0 can1

    # tovradrive weighs its set of 7 frames (123 bits each) against the period
    # at the bit rate the kernel reports: at 125 kbit/s 10 ms is 861 of 1250
    # bits, a warning; 20 ms is 34 %, silence; at 50 kbit/s 10 ms needs 861 of
    # 500 bits, refused before any frame.
    limit 20 tovradrive -d=can0 --period 10 --count 2 --no-park 2>"$work/drive10.err"
    status=$?
    if [ "$status" = 0 ] && grep -qx 'tovradrive: a set of 7 frames every 10 ms takes 69 % of can0 at 125000 bit/s; other traffic may be delayed' "$work/drive10.err"; then
        pass "tovradrive warns of a 10 ms period at 125 kbit/s"
    else
        fail "tovradrive warns of a 10 ms period at 125 kbit/s" "exit status $status or no warning"
        show "$work/drive10.err"
    fi
    limit 20 tovradrive -d=can0 --period 20 --count 2 --no-park 2>"$work/drive20.err"
    status=$?
    if [ "$status" = 0 ] && ! grep -q 'of can0 at' "$work/drive20.err"; then
        pass "tovradrive says nothing of a 20 ms period at 125 kbit/s"
    else
        fail "tovradrive says nothing of a 20 ms period at 125 kbit/s" "exit status $status or a line"
        show "$work/drive20.err"
    fi
    ip link set can0 down && ip link set can0 type can bitrate 50000 && ip link set can0 up
    dump_start "$work/drive50k.log" can1
    limit 20 tovradrive -d=can0 --period 10 --count 2 2>"$work/drive50k.err"
    status=$?
    dump_stop
    if [ "$status" = 2 ] && [ ! -s "$work/drive50k.log" ] &&
        grep -qx 'tovradrive: a set of 7 frames every 10 ms needs 172 % of can0 at 50000 bit/s: it cannot fit; a longer --period' "$work/drive50k.err"; then
        pass "tovradrive refuses a period the bus cannot carry, before any frame"
    else
        fail "tovradrive refuses a period the bus cannot carry, before any frame" \
            "exit status $status, $(wc -l <"$work/drive50k.log") frames"
        show "$work/drive50k.err"
    fi
    ip link set can0 down && ip link set can0 type can bitrate 125000 && ip link set can0 up
else
    fail "bus argument" "'$bus' is neither slcan nor sja1000"
fi
[ -s "$work/rig.err" ] && show "$work/rig.err"
finish
