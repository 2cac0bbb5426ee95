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

# show FILE...: the first 20 lines of each, indented.
show() {
    for f in "$@"; do
        [ -f "$f" ] && { echo "  --- $f (first 20 lines)"; head -n 20 "$f" | sed 's/^/  | /'; }
    done
}

# Waits until FILE contains TEXT (at most about 10 s).
wait_for() {
    i=0
    while ! grep -q "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -gt 200 ] && return 1
        sleep 0.05
    done
}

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
tovramon -d=vcan0 --count 480 --seconds 120 --svg "$out/demo.svg" >"$work/demo.got" 2>"$work/demo.err" &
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
if grep -q '<svg' "$out/demo.svg" 2>/dev/null && grep -q '>80<' "$out/demo.svg" && [ ! -e "$out/demo.svg.tmp" ]; then
    pass "the picture shows the last set"
else
    fail "the picture shows the last set" "$out/demo.svg lacks the speed 80, or its temporary file is left"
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
tm() { limit 10 env LC_ALL=C.UTF-8 tmux -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }

# Waits until the pane's screen has a line matching the extended regex
# PATTERN (at most about 15 s); the screen is left in FILE.
wait_screen() {
    i=0
    while :; do
        tm capture-pane -p -J -t "$1" >"$2" 2>/dev/null
        grep -Eq "$3" "$2" && return 0
        i=$((i + 1))
        [ "$i" -gt 150 ] && return 1
        sleep 0.1
    done
}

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

rm -rf "$work"
finish
