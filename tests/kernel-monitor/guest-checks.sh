#!/bin/sh
# The monitor's checks on a real SocketCAN stack with vcan0 and vcan1 up,
# run by run-monitor-tests through tools/canvm/run-suite in one VM boot (or
# natively). POSIX sh: the VM's /bin/sh is dash, with busybox and can-utils.
# Prints "PASS NAME" or "FAIL NAME: REASON" per check and ends with the
# count (tools/canvm/suite.sh); exits 0 only if every check passed. Every step
# has a time limit.

. "${SUITE_LIB:?guest-checks.sh runs through tools/canvm/run-suite}"
out=${CANVM_OUT:-/tmp}
work=$(mktemp -d /tmp/kmon.XXXXXX) || exit 1

# ------------------------------------------------------------------ the demo
# The first 80 sets of the demo, decoded, against the sweep's rules.
awk 'BEGIN {
    for (k = 1; k <= 80; k++) {
        m = (k - 1) % 161 + 1
        p = (k - 1) % 71 + 1
        r = 100 * p; if (r > 7000) r = 7000
        lamp = (p >= 62 && p <= 71) ? "0x20" : "0x00"
        c = (k - 1) % 90 + 41
        kmh = int((m * 1609344 + 500000) / 1000000)
        printf "mph=%d kmh=%d rpm=%d coolant=%d display=%d lamps=%s flags=0x05 alert=-\n", m, kmh, r, c, m, lamp
    }
}' >"$work/demo.want"
tovramon -d=vcan0 --count 480 --seconds 120 --svg "$out/demo.svg" --plot "$out/demo-plot.svg" \
    >"$work/demo.got" 2>"$work/demo.err" &
mon=$!
if wait_for "$work/demo.err" "listening on vcan0"; then
    tovrademo -d=vcan0 2>"$work/tovrademo.err" &
    demo=$!
    reap "$mon" 150
    status=$?
    stop "$demo"
else
    status="none (it never said it was listening)"
    stop "$mon"
fi
if [ "$status" = 0 ] && cmp -s "$work/demo.want" "$work/demo.got"; then
    pass "the demo's first 80 sets decode to its sweep"
else
    diff "$work/demo.want" "$work/demo.got" | head -n 20
    fail "the demo's first 80 sets decode to its sweep" "monitor exit status $status, decoded lines differ from the sweep's"
    show "$work/demo.err"
fi
if grep -q "^tovramon: 480 frames in .*: 0x200=80 0x208=80 0x210=80 0x308=80 0x312=80 0x550=0 0x608=80 other=0$" "$work/demo.err" &&
    grep -q "^tovramon: anomalies: none$" "$work/demo.err"; then
    pass "the summary counts 80 clean sets"
else
    fail "the summary counts 80 clean sets" "no such frame count or anomaly line"
    show "$work/demo.err"
fi
# On vcan the kernel is the bus: the demo's frames, all sent from this machine, are what the bus
# carried, and the summary does not say them apart.
if grep -q "sent from the monitoring machine" "$work/demo.err"; then
    fail "on vcan the frames sent from here are not said apart" "the summary says them"
    show "$work/demo.err"
else
    pass "on vcan the frames sent from here are not said apart"
fi
if grep -q '<svg' "$out/demo.svg" 2>/dev/null && grep -q '>80<' "$out/demo.svg" && [ ! -e "$out/demo.svg.tmp" ]; then
    pass "the picture shows the last set"
else
    fail "the picture shows the last set" "$out/demo.svg lacks the speed 80, or its temporary file is left"
    show "$work/demo.err"
fi
# The plot of the live run, written at its end: the three lines, and the
# 480 frames in its title.
if grep -q '<polyline class="trace" data-gauge="speed"' "$out/demo-plot.svg" 2>/dev/null &&
    grep -q '<polyline class="trace" data-gauge="rpm"' "$out/demo-plot.svg" &&
    grep -q '<polyline class="trace" data-gauge="coolant"' "$out/demo-plot.svg" &&
    grep -q ' 480 frames ' "$out/demo-plot.svg"; then
    pass "the plot of a live run is written at its end"
else
    fail "the plot of a live run is written at its end" "$out/demo-plot.svg lacks a line or the frame count"
    show "$work/demo.err"
fi

# -------------------------------------------------------- the log round trip
# Standard and extended frames of every length, remote frames, and corners.
n_special=7
n_gen=300
total=$((n_gen + n_special))
candump -L -n "$total" vcan0 >"$work/ref.log" 2>"$work/candump.err" &
dump=$!
tovramon --log -d=vcan0 --count "$total" --seconds 120 >"$work/mon.log" 2>"$work/log.err" &
mon=$!
wait_for "$work/log.err" "listening on vcan0 (all frames)"
sleep 0.5  # candump has no ready line; and time stamps are switched on by now
limit 60 cangen vcan0 -n 150 -g 0 -I r -L r -D r
limit 60 cangen vcan0 -n 100 -g 0 -e -I r -L r -D r
limit 60 cangen vcan0 -n 50 -g 0 -R -I r -L r
for f in 000# 7FF#FFFFFFFFFFFFFFFF 1FFFFFFF#00 00000000#01 123#R 123#R8 200#0011223344556677; do
    limit 10 cansend vcan0 "$f"
done
reap "$mon" 150
status=$?
reap "$dump" 10
if [ "$status" = 0 ] && [ "$(wc -l <"$work/mon.log")" -eq "$total" ] && cmp -s "$work/ref.log" "$work/mon.log"; then
    pass "--log writes what candump -L writes, time stamps included"
else
    diff "$work/ref.log" "$work/mon.log" | head -n 10
    fail "--log writes what candump -L writes, time stamps included" "monitor exit status $status, $(wc -l <"$work/mon.log") of $total lines, or they differ from candump's"
    show "$work/log.err"
fi
candump -L -n "$total" vcan1 >"$work/replay.log" 2>"$work/candump1.err" &
dump=$!
sleep 0.5
limit 60 canplayer -I "$work/mon.log" vcan1=vcan0
played=$?
reap "$dump" 10
cut -d' ' -f3 "$work/mon.log" >"$work/mon.frames"
cut -d' ' -f3 "$work/replay.log" >"$work/replay.frames"
if [ "$played" = 0 ] && [ "$(wc -l <"$work/replay.frames")" -eq "$total" ] && cmp -s "$work/mon.frames" "$work/replay.frames"; then
    pass "canplayer replays the log frame for frame"
else
    diff "$work/mon.frames" "$work/replay.frames" | head -n 10
    fail "canplayer replays the log frame for frame" "canplayer exit status $played, $(wc -l <"$work/replay.frames") of $total frames replayed"
    show "$work/candump1.err"
fi

# --------------------------------------------------------- no frame is lost
# As fast as cangen can send (here 7,000 to 12,000 frames/s, about what a
# saturated 1 Mbit/s bus carries), counted at the monitor.
burst=50000
tovramon --log -d=vcan0 --count "$burst" --seconds 120 >"$work/burst.log" 2>"$work/burst.err" &
mon=$!
wait_for "$work/burst.err" "listening on vcan0"
limit 120 cangen vcan0 -n "$burst" -g 0 -I 200 -L 8 -D i
reap "$mon" 150
status=$?
lines=$(wc -l <"$work/burst.log")
first=$(head -n 1 "$work/burst.log" | cut -c2-18)
last=$(tail -n 1 "$work/burst.log" | cut -c2-18)
rate=$(awk -v a="$first" -v b="$last" -v n="$burst" 'BEGIN { if (b > a) printf "%d", (n - 1) / (b - a); else print "?" }')
if [ "$status" = 0 ] && [ "$lines" -eq "$burst" ]; then
    pass "no frame lost in a burst of $burst frames at $rate frames/s"
else
    fail "no frame lost in a burst of $burst frames" "monitor exit status $status, $lines of $burst frames, $rate frames/s"
    show "$work/burst.err"
fi

# ------------------------------------------------- the dashboard in tmux
# The monitor on the terminal tmux gives it, with the demo running: 40x15,
# then resized to tmux's default 80x24, and a terminal that cannot move the
# cursor. capture-pane -J joins a line that wrapped, so a line too wide shows.

# The widest line of FILE in characters, and its number of lines.
widest() { tr -d '\200-\277' <"$1" | awk '{ if (length > w) w = length } END { print w + 0 }'; }
height() { wc -l <"$1" | tr -d ' '; }

# Where a gauge's bar starts: its text before the bar, in characters (the
# bar's block characters, and the degree sign, count one each).
bar_columns() {
    grep -E '^(Speed|Engine|Coolant|Display) ' "$1" | tr -d '\200-\277' | tr '\300-\377' '#' |
        sed 's/ [0-9-]*$//; s/#*$//' | awk '{ print length }' | sort -u | tr '\n' ' '
}

if ! command -v tmux >/dev/null 2>&1; then
    skip "the dashboard in tmux" "tmux was not added to this machine (install tmux)"
else
    printf 'set -g default-terminal screen\n' >"$work/tmux.conf"
    tovrademo -d=vcan0 2>"$work/tmux-demo.err" &
    demo=$!
    tm new-session -d -s dash -x 40 -y 15 "tovramon -d=vcan0 --seconds 90 2>'$work/dash.err'"
    name="a 40x15 terminal shows the gauges, lamps and alert first"
    if wait_screen dash "$work/small.screen" '^Speed +[0-9]+ mph' &&
        head -n 1 "$work/small.screen" | grep -q '^tovramon ' &&
        grep -Eq '^Engine +[0-9]+ rpm' "$work/small.screen" &&
        grep -Eq '^Coolant +[0-9]+ ' "$work/small.screen" &&
        grep -Eq '^Lamps +0x[0-9A-F]{2}' "$work/small.screen" &&
        grep -Eq '^Alert +off' "$work/small.screen" &&
        [ "$(widest "$work/small.screen")" -le 40 ] && [ "$(height "$work/small.screen")" -le 15 ]; then
        pass "$name"
    else
        echo "$(widest "$work/small.screen") columns, $(height "$work/small.screen") lines:"
        cat "$work/small.screen"
        show "$work/dash.err"
        fail "$name" "the screen above lacks what it should show"
    fi
    tm resize-window -t dash -x 80 -y 24
    name="resized to 80x24 the whole dashboard shows with the bars in one column"
    if wait_screen dash "$work/big.screen" '^0x608 +[0-9]+ +[0-9.]+/s' &&
        head -n 1 "$work/big.screen" | grep -Eq '^tovramon  vcan0   frames [0-9]+   sets [0-9]+   up [0-9]+ s$' &&
        [ "$(grep -cE '^0x(200|208|210|308|312|608) +[0-9]+ +[0-9.]+/s' "$work/big.screen")" = 6 ] &&
        grep -Eq '^Speed +[0-9]+ mph +[0-9]+ km/h' "$work/big.screen" &&
        grep -q '^Anomalies  none' "$work/big.screen" &&
        [ "$(bar_columns "$work/big.screen")" = "31 " ] &&
        [ "$(widest "$work/big.screen")" -le 80 ] && [ "$(height "$work/big.screen")" -le 24 ]; then
        pass "$name"
    else
        echo "bars after column(s) $(bar_columns "$work/big.screen"), $(widest "$work/big.screen") columns, $(height "$work/big.screen") lines:"
        cat "$work/big.screen"
        show "$work/dash.err"
        fail "$name" "the screen above lacks what it should show"
    fi
    # The pane's raw output, from before the monitor starts.
    tm new-session -d -s plain -x 80 -y 24 "sleep 1; TERM=dumb exec tovramon -d=vcan0 --seconds 90"
    tm pipe-pane -t plain -o "cat >'$work/plain.raw'"
    name="TERM=dumb gets the plain lines and no control sequence"
    esc=$(printf '\033')
    if wait_for "$work/plain.raw" '^mph=[0-9]* kmh=[0-9]* rpm=[0-9]* coolant=' &&
        ! grep -q "$esc" "$work/plain.raw" &&
        wait_screen plain "$work/plain.screen" '^mph=[0-9]+ kmh='; then
        pass "$name"
    else
        echo "raw output (control characters shown):"
        head -c 600 "$work/plain.raw" | od -c | head -n 20
        show "$work/plain.screen"
        fail "$name" "control sequences or no plain lines in the pane's output"
    fi
    tm kill-server
    stop "$demo"
fi

# ------------------------------------------------------------ CAN FD frames
# On an FD-capable interface the log takes CAN FD frames as candump -L does,
# and the summary counts them apart from the cluster's.
ip link set vcan0 down && ip link set vcan0 mtu 72 && ip link set vcan0 up
fd_total=105
candump -L -n "$fd_total" vcan0 >"$work/fdref.log" 2>"$work/fdcandump.err" &
dump=$!
tovramon --log -d=vcan0 --count "$fd_total" --seconds 120 >"$work/fd.log" 2>"$work/fd.err" &
mon=$!
wait_for "$work/fd.err" "listening on vcan0 (all frames)"
sleep 0.5
limit 60 cangen vcan0 -n 50 -g 0 -f -b -I r -L r -D r
limit 60 cangen vcan0 -n 50 -g 0 -I r -L r -D r
for f in 123##1112233 200##0 1FFFFFFF##3FF 7FF##2 00000000##400112233445566778899AABBCCDDEEFF; do
    limit 10 cansend vcan0 "$f"
done
reap "$mon" 60
status=$?
reap "$dump" 10
fd_frames=$(grep -c '##' "$work/fd.log")
if [ "$status" = 0 ] && [ "$(wc -l <"$work/fd.log")" -eq "$fd_total" ] && cmp -s "$work/fdref.log" "$work/fd.log" &&
    grep -q " fd=$fd_frames$" "$work/fd.err" && [ "$fd_frames" -ge 55 ]; then
    pass "--log takes CAN FD frames as candump -L writes them" "the summary counts $fd_frames"
else
    fail "--log takes CAN FD frames as candump -L writes them" "exit status $status, $(wc -l <"$work/fd.log") lines, $fd_frames FD, or not candump's"
    diff "$work/fdref.log" "$work/fd.log" | head -n 10 | sed 's/^/  | /'
    show "$work/fd.err"
fi

# Started with standard output closed, the monitor's socket must not become
# descriptor 1: its log lines would be written into it, refused (EINVAL) or,
# at 72 bytes (two of these 36-byte lines flushed together), sent on the bus as
# a CAN FD frame. The run ends well, and candump sees only what cangen sent.
candump -L vcan0 >"$work/closed.dump" 2>"$work/closed-candump.err" &
dump=$!
tovramon --log -d=vcan0 --count 4 --seconds 60 >&- 2>"$work/closed.err" &
mon=$!
wait_for "$work/closed.err" "listening on vcan0"
sleep 0.5
limit 30 cangen vcan0 -n 4 -g 0 -e -I 12345678 -L 0
reap "$mon" 30
status=$?
sleep 0.3
stop "$dump"
name="with standard output closed the monitor puts nothing of its own on the bus"
if [ "$status" = 0 ] && grep -q "^tovramon: 4 frames in " "$work/closed.err" &&
    [ "$(wc -l <"$work/closed.dump")" -eq 4 ] && [ "$(grep -c ' vcan0 12345678#$' "$work/closed.dump")" -eq 4 ]; then
    pass "$name"
else
    fail "$name" "exit status $status, candump saw $(wc -l <"$work/closed.dump") frames for the 4 sent"
    show "$work/closed.dump" "$work/closed.err"
fi
ip link set vcan0 down && ip link set vcan0 mtu 16 && ip link set vcan0 up

# --------------------------------------------------- frames the kernel drops
# A monitor stopped during a flood: its receive queue overflows. Every frame
# is either logged or counted as dropped by the kernel (whose count no frame
# after the drops carries here).
flood=60000
tovramon --log -d=vcan0 --seconds 120 >"$work/drop.log" 2>"$work/drop.err" &
mon=$!
wait_for "$work/drop.err" "listening on vcan0"
kill -STOP "$mon"
limit 120 cangen vcan0 -n "$flood" -g 0 -I 200 -L 8 -D i
kill -CONT "$mon"
i=0
last=-1
# Until the log stops growing: the queue is drained.
while [ "$(wc -l <"$work/drop.log")" != "$last" ] && [ "$i" -lt 100 ]; do
    last=$(wc -l <"$work/drop.log")
    i=$((i + 1))
    sleep 0.3
done
kill -TERM "$mon"
reap "$mon" 10
status=$?
logged=$(wc -l <"$work/drop.log")
dropped=$(sed -n 's/^tovramon: dropped by the kernel (receive queue full): \([0-9]*\)$/\1/p' "$work/drop.err")
if [ "$status" = 0 ] && [ -n "$dropped" ] && [ "$dropped" -gt 0 ] && [ $((logged + dropped)) -eq "$flood" ]; then
    pass "a receive queue that overflowed counts every frame" "$logged logged + $dropped dropped = $flood"
else
    fail "a receive queue that overflowed counts every frame" "exit status $status, $logged logged, dropped '$dropped', $flood sent"
    show "$work/drop.err"
fi

# ------------------------------------------------------ ending and failing
limit 10 tovramon -d=nosuch0 >"$work/nosuch.out" 2>"$work/nosuch.err"
status=$?
if [ "$status" = 255 ] && [ "$(head -n 1 "$work/nosuch.err")" = "Dralvo::connect, ioctl: No such device" ]; then
    pass "a missing interface gives the socket layer's line and exit 255"
else
    fail "a missing interface gives the socket layer's line and exit 255" "exit status $status, stderr: $(head -n 1 "$work/nosuch.err")"
fi

tovramon -d=vcan1 --svg "$out/term.svg" >"$work/term.out" 2>"$work/term.err" &
mon=$!
wait_for "$work/term.err" "listening on vcan1"
limit 10 cansend vcan1 308#001C010000000000
sleep 0.3
kill -TERM "$mon"
reap "$mon" 10
status=$?
if [ "$status" = 0 ] && grep -q "^tovramon: 1 frames in " "$work/term.err" &&
    grep -q "^tovramon: anomalies: out-of-range=1$" "$work/term.err" &&
    grep -q "rpm=7001" "$work/term.out" && grep -q '>7001<' "$out/term.svg"; then
    pass "SIGTERM ends the run with the summary and the picture"
else
    fail "SIGTERM ends the run with the summary and the picture" "exit status $status, or the summary, the decoded line or the picture is missing"
    show "$work/term.err" "$work/term.out"
fi

limit 30 tovramon -d=vcan1 --seconds 1 >"$work/quiet.out" 2>"$work/quiet.err"
status=$?
if [ "$status" = 0 ] && grep -q "^tovramon: 0 frames in " "$work/quiet.err" && [ ! -s "$work/quiet.out" ]; then
    pass "--seconds ends a run that saw nothing"
else
    fail "--seconds ends a run that saw nothing" "exit status $status"
    show "$work/quiet.err"
fi

# ------------------------------------------------------- more ways to end
# SIGHUP (a closed terminal or session) ends the run like SIGTERM.
tovramon -d=vcan1 >"$work/hup.out" 2>"$work/hup.err" &
mon=$!
wait_for "$work/hup.err" "listening on vcan1"
limit 10 cansend vcan1 308#001C010000000000
sleep 0.3
kill -HUP "$mon"
reap "$mon" 10
status=$?
if [ "$status" = 0 ] && grep -q "^tovramon: 1 frames in " "$work/hup.err" && grep -q "rpm=7001" "$work/hup.out"; then
    pass "SIGHUP ends the run with the summary"
else
    fail "SIGHUP ends the run with the summary" "exit status $status, or the summary or the line is missing"
    show "$work/hup.err" "$work/hup.out"
fi

# --count ends the run by itself after exactly that many frames.
tovramon --log -d=vcan0 --count 100 --seconds 60 >"$work/count.log" 2>"$work/count.err" &
mon=$!
wait_for "$work/count.err" "listening on vcan0"
limit 60 cangen vcan0 -n 300 -g 1 -I 123 -L 8 -D i
reap "$mon" 10
status=$?
if [ "$status" = 0 ] && [ "$(wc -l <"$work/count.log")" -eq 100 ] && grep -q "^tovramon: 100 frames in " "$work/count.err"; then
    pass "--count 100 logs 100 of 300 frames and ends"
else
    fail "--count 100 logs 100 of 300 frames and ends" "exit status $status, $(wc -l <"$work/count.log") lines"
    show "$work/count.err"
fi

# The link going down and up under a running monitor: one line, no end, and
# the frames after it are decoded.
tovramon -d=vcan1 --seconds 60 >"$work/link.out" 2>"$work/link.err" &
mon=$!
wait_for "$work/link.err" "listening on vcan1"
limit 10 cansend vcan1 308#0001000000000000
sleep 0.3
ip link set vcan1 down
sleep 0.3
ip link set vcan1 up
sleep 0.2
limit 10 cansend vcan1 308#0002000000000000
sleep 0.5
if kill -0 "$mon" 2>/dev/null; then alive=yes; else alive=no; fi
kill -TERM "$mon" 2>/dev/null
reap "$mon" 10
status=$?
if [ "$alive" = yes ] && [ "$status" = 0 ] && grep -q "rpm=500" "$work/link.out" &&
    grep -q "^tovramon: 2 frames in " "$work/link.err"; then
    pass "the link going down and up under a running monitor"
else
    fail "the link going down and up under a running monitor" "still running: $alive, exit status $status"
    show "$work/link.err" "$work/link.out"
fi

# An interface removed under a running monitor: without --wait the run ends
# with the line that it is gone and exit 1; with --wait it says so once, once
# more while it is created but down, once when it is up, and decodes the
# frames sent on the new interface (the same as candump's on every interface).
ip link add dev vcan2 type vcan && ip link set vcan2 up
tovramon -d=vcan2 --seconds 60 >"$work/gone.out" 2>"$work/gone.err" &
mon=$!
wait_for "$work/gone.err" "listening on vcan2"
ip link del dev vcan2
reap "$mon" 10
status=$?
if [ "$status" = 1 ] && grep -qx "tovramon: vcan2 is gone" "$work/gone.err"; then
    pass "without --wait a removed interface ends the run"
else
    fail "without --wait a removed interface ends the run" "exit status $status"
    show "$work/gone.err"
fi

ip link add dev vcan2 type vcan && ip link set vcan2 up
candump -L any >"$work/replug.any" 2>&1 &
dump=$!
tovramon -d=vcan2 --wait --log --seconds 60 >"$work/replug.log" 2>"$work/replug.err" &
mon=$!
wait_for "$work/replug.err" "listening on vcan2"
limit 10 cansend vcan2 308#0001000000000000
sleep 0.3
ip link del dev vcan2
wait_for "$work/replug.err" "is gone"
sleep 0.3
ip link add dev vcan2 type vcan
wait_for "$work/replug.err" "is down"
sleep 0.3
ip link set vcan2 up
wait_for "$work/replug.err" "is up after"
limit 10 cansend vcan2 308#0002000000000000
limit 10 cansend vcan2 200#0000050005000000
sleep 0.5
stop "$dump"
alive=no
kill -0 "$mon" 2>/dev/null && alive=yes
kill -TERM "$mon" 2>/dev/null
reap "$mon" 10
status=$?
cat >"$work/replug.want" <<'WANT'
tovramon: vcan2 is gone; waiting for it to come back
tovramon: vcan2 is down; bring it up with: ip link set vcan2 up
WANT
# A reader may wake while the removal has only set the interface down: then a
# line that it is down may come before the one that it is gone.
grep -E '^tovramon: vcan2 is (gone|down)' "$work/replug.err" | tail -n 2 >"$work/replug.got"
awk '$2 == "vcan2" { print $2, $3 }' "$work/replug.any" >"$work/replug.dumped"
cut -d' ' -f2,3 "$work/replug.log" >"$work/replug.logged"
if [ "$alive" = yes ] && [ "$status" = 0 ] && cmp -s "$work/replug.want" "$work/replug.got" &&
    grep -q "^tovramon: vcan2 is up after [0-9.]* s$" "$work/replug.err" &&
    [ "$(grep -c '^tovramon: vcan2 is' "$work/replug.err")" -le 4 ] &&
    [ "$(wc -l <"$work/replug.logged")" = 3 ] && cmp -s "$work/replug.dumped" "$work/replug.logged"; then
    pass "with --wait an interface removed and created again is waited for, its frames logged as candump has them"
else
    diff "$work/replug.want" "$work/replug.got"
    diff "$work/replug.dumped" "$work/replug.logged"
    fail "with --wait an interface removed and created again is waited for, its frames logged as candump has them" \
        "still running: $alive, exit status $status, or the lines or frames differ"
    show "$work/replug.err" "$work/replug.log"
fi
ip link del dev vcan2 2>/dev/null

# --wait before the interface exists, then down and up under it.
tovramon -d=vcan3 --wait --seconds 60 >"$work/late.out" 2>"$work/late.err" &
mon=$!
wait_for "$work/late.err" "does not exist"
sleep 0.3
ip link add dev vcan3 type vcan && ip link set vcan3 up
wait_for "$work/late.err" "is up after"
limit 10 cansend vcan3 308#0001000000000000
sleep 0.3
ip link set vcan3 down
wait_for "$work/late.err" "is down"
sleep 0.3
ip link set vcan3 up
i=0
while [ "$(grep -c "is up after" "$work/late.err")" -lt 2 ] && [ "$i" -lt 200 ]; do
    i=$((i + 1))
    sleep 0.05
done
sleep 0.3
limit 10 cansend vcan3 308#0002000000000000
sleep 0.5
alive=no
kill -0 "$mon" 2>/dev/null && alive=yes
kill -TERM "$mon" 2>/dev/null
reap "$mon" 10
status=$?
if [ "$alive" = yes ] && [ "$status" = 0 ] &&
    [ "$(sed -n 1p "$work/late.err")" = "tovramon: vcan3 does not exist; waiting for it" ] &&
    grep -qx "tovramon: vcan3 is down; bring it up with: ip link set vcan3 up" "$work/late.err" &&
    [ "$(grep -c "^tovramon: vcan3 is up after [0-9.]* s$" "$work/late.err")" = 2 ] &&
    grep -q "rpm=250" "$work/late.out" && grep -q "rpm=500" "$work/late.out" &&
    grep -q "^tovramon: 2 frames in " "$work/late.err"; then
    pass "with --wait, before the interface exists and while it is down"
else
    fail "with --wait, before the interface exists and while it is down" "still running: $alive, exit status $status, or the lines differ"
    show "$work/late.err" "$work/late.out"
fi
ip link del dev vcan3 2>/dev/null

# As root the monitor gets the receive queue it asks for.
if ! grep -q "receive queue only" "$work/demo.err" "$work/log.err" "$work/burst.err"; then
    pass "the receive queue asked for is granted"
else
    fail "the receive queue asked for is granted" "a receive queue only line"
    show "$work/demo.err"
fi

# A frame outside the set rhythm shows within about 0.2 s, on a pipe, while
# the monitor runs.
mkfifo "$work/rhythm.fifo"
cat "$work/rhythm.fifo" >"$work/rhythm.out" &
reader=$!
tovramon -d=vcan1 --seconds 60 >"$work/rhythm.fifo" 2>"$work/rhythm.err" &
mon=$!
wait_for "$work/rhythm.err" "listening on vcan1"
limit 10 cansend vcan1 308#0004000000000000
i=0
while ! grep -q "rpm=1000" "$work/rhythm.out" && [ "$i" -lt 20 ]; do
    i=$((i + 1))
    sleep 0.05
done
if kill -0 "$mon" 2>/dev/null; then alive=yes; else alive=no; fi
kill -TERM "$mon" 2>/dev/null
reap "$mon" 10
reap "$reader" 10
if [ "$alive" = yes ] && [ "$i" -lt 20 ]; then
    pass "a frame outside the set rhythm reaches a pipe within a second" "$((i * 50)) ms of polling"
else
    fail "a frame outside the set rhythm reaches a pipe within a second" "still running: $alive, line seen: $([ "$i" -lt 20 ] && echo yes || echo no)"
    show "$work/rhythm.err" "$work/rhythm.out"
fi

# ------------------------------------------------------ the clock set back
# A set, then the wall clock an hour back, then a sender of engine speed
# alone: every change shows (the timing of the lines is on the monotonic
# clock).
tovramon -d=vcan1 --seconds 60 >"$work/clock.out" 2>"$work/clock.err" &
mon=$!
wait_for "$work/clock.err" "listening on vcan1"
for f in 200#0A000A0000000000 208#0A000A0000000000 210#0000000000000005 308#0010000000000000 312#0000000000000000 608#5000000000000000; do
    limit 10 cansend vcan1 "$f"
done
sleep 0.3
date -s "@$(($(date +%s) - 3600))" >/dev/null
sleep 1.2
limit 30 cangen vcan1 -n 10 -g 50 -I 308 -L 8 -D r
sleep 0.3
date -s "@$(($(date +%s) + 3600))" >/dev/null
kill -TERM "$mon"
reap "$mon" 10
status=$?
lines=$(wc -l <"$work/clock.out")
if [ "$status" = 0 ] && [ "$lines" -ge 10 ]; then
    pass "the wall clock set back an hour leaves every change shown" "$lines lines"
else
    fail "the wall clock set back an hour leaves every change shown" "exit status $status, $lines lines, want 11"
    show "$work/clock.err" "$work/clock.out"
fi

# ------------------------------------------------------ where output goes
# The picture on devices, as root: written in place, never replaced.
limit 30 tovramon -d=vcan1 --svg /dev/null --seconds 0.5 >/dev/null 2>"$work/null.err"
limit 30 tovramon -d=vcan1 --svg /dev/full --seconds 0.5 >/dev/null 2>"$work/full.err"
if [ -c /dev/null ] && [ -c /dev/full ] && ! grep -q "/dev/null" "$work/null.err" &&
    grep -q "^tovramon: /dev/full: write: No space left on device$" "$work/full.err"; then
    pass "--svg on /dev/null and /dev/full writes in place"
else
    fail "--svg on /dev/null and /dev/full writes in place" "$(ls -l /dev/null /dev/full | tr '\n' ' ')"
    show "$work/null.err" "$work/full.err"
fi

# A log on a full disk: the failure is said, the log holds whole lines, the
# summary says how many, and the exit status is 1.
mkdir "$work/small"
if mount -t tmpfs -o size=64k tmpfs "$work/small"; then
    tovramon --log -d=vcan0 --count 5000 --seconds 60 >"$work/small/run.log" 2>"$work/small.err" &
    mon=$!
    wait_for "$work/small.err" "listening on vcan0"
    limit 60 cangen vcan0 -n 5000 -g 0 -I 200 -L 8 -D i
    reap "$mon" 30
    status=$?
    lines=$(wc -l <"$work/small/run.log")
    if [ "$status" = 1 ] && grep -q "^tovramon: standard output: No space left on device$" "$work/small.err" &&
        grep -q "^tovramon: only the first $lines frames were written: standard output failed$" "$work/small.err" &&
        [ "$(tail -c 1 "$work/small/run.log" | od -An -c | tr -d ' ')" = '\n' ]; then
        pass "a log on a full disk is said, holds whole lines, is counted, exits 1" "$lines lines"
    else
        fail "a log on a full disk is said, holds whole lines, is counted, exits 1" "exit status $status, $lines lines, ends with: $(tail -c 40 "$work/small/run.log")"
        show "$work/small.err"
    fi
    umount "$work/small"
else
    fail "a log on a full disk is said, holds whole lines, is counted, exits 1" "tmpfs could not be mounted"
fi
tovramon -d=vcan1 --count 6 --seconds 60 >/dev/full 2>"$work/fullplain.err" &
mon=$!
wait_for "$work/fullplain.err" "listening on vcan1"
for f in 200#0A000A0000000000 208#0A000A0000000000 210#0000000000000005 308#0010000000000000 312#0000000000000000 608#5000000000000000; do
    limit 10 cansend vcan1 "$f"
done
reap "$mon" 10
status=$?
if [ "$status" = 1 ] && grep -q "^tovramon: standard output: No space left on device$" "$work/fullplain.err"; then
    pass "decoded lines on a full device are said and exit 1"
else
    fail "decoded lines on a full device are said and exit 1" "exit status $status"
    show "$work/fullplain.err"
fi

# ------------------------------------------------------------ fine speeds
# Sets with speeds in the 1/25 mph steps tovradrive sends, bytes by hand: the
# pair is 25 x mph in base 250, in 0x200 data[2..5] and 0x208 data[4..7].
# 88.4 mph = 2210 = 8 x 250 + 210 (08 D2), figure 88 (58); 0.04 mph = 1
# (00 01), figure 0; 255.96 mph = 6399 = 25 x 250 + 149 (19 95), figure 255
# (FF); 3200 rpm = 12 x 250 + 200 (0C C8); coolant 90 (82). km/h by hand:
# 142.27, 0.06, 411.93.
cat >"$work/fine.want" <<'WANT'
mph=88.40 kmh=142 rpm=3200 coolant=90 display=88 lamps=0x00 flags=0x00 alert=-
mph=0.04 kmh=0 rpm=3200 coolant=90 display=0 lamps=0x00 flags=0x00 alert=-
mph=255.96 kmh=412 rpm=3200 coolant=90 display=255 lamps=0x00 flags=0x00 alert=-
WANT
tovramon -d=vcan1 --count 18 --seconds 30 >"$work/fine.got" 2>"$work/fine.err" &
mon=$!
if wait_for "$work/fine.err" "listening on vcan1"; then
    for speed in 08D2:58 0001:00 1995:FF; do
        pair=${speed%:*}
        figure=${speed#*:}
        limit 10 cansend vcan1 "200#0000${pair}${pair}0000"
        limit 10 cansend vcan1 "208#00000000${pair}${pair}"
        limit 10 cansend vcan1 "210#00000000000000${figure}"
        limit 10 cansend vcan1 308#000CC80000000000
        limit 10 cansend vcan1 312#0000000000000000
        limit 10 cansend vcan1 608#8200000000000000
    done
    reap "$mon" 40
    status=$?
else
    status="none (it never said it was listening)"
    stop "$mon"
fi
if [ "$status" = 0 ] && cmp -s "$work/fine.want" "$work/fine.got" &&
    grep -q "^tovramon: anomalies: none$" "$work/fine.err"; then
    pass "fine speeds show their fraction and are no anomaly"
else
    diff "$work/fine.want" "$work/fine.got"
    fail "fine speeds show their fraction and are no anomaly" \
        "monitor exit status $status, the lines differ or the summary has anomalies"
    show "$work/fine.err"
fi

rm -rf "$work"
finish
