#!/bin/sh
# tovradrive's checks on a real SocketCAN stack with vcan0 and vcan1 up, run
# through tools/canvm/run-suite in one VM boot (or natively). POSIX sh: the
# VM's /bin/sh is dash, with busybox and can-utils. Every expected frame below
# is written out from the wire format (README, "The same by frame"), not
# computed. Prints "PASS NAME" or "FAIL NAME: REASON" per check and ends with
# the count (tools/canvm/suite.sh); every step has a time limit.

. "${SUITE_LIB:?guest-checks.sh runs through tools/canvm/run-suite}"
work=$(mktemp -d /tmp/kdrive.XXXXXX) || exit 1

# candump's log lines to ID#DATA.
frames() { cut -d' ' -f3 "$1"; }

# One line per frame set, "200-data 308-data 608-data", repeats folded.
states() {
    cut -d' ' -f3 "$1" | awk -F'#' '$1 == "200" { a = $2 } $1 == "308" { b = $2 }
        $1 == "608" { print a, b, $2 }' | uniq
}

# candump's stamps of the lines of FILE, in us after the first line's second.
stamps_us() {
    # "1" before the microseconds: busybox's awk reads a leading 0 as octal.
    awk '{ split(substr($1, 2, length($1) - 2), p, "."); if (NR == 1) base = p[1]
        print (p[1] - base) * 1000000 + ("1" p[2]) - 1000000 }' "$1"
}
# The gaps between the stamps of consecutive lines of FILE, in us.
gaps_us() { stamps_us "$1" | awk 'NR > 1 { print $1 - last } { last = $1 }'; }

# Starts candump -L on IFACE into FILE and gives it time to open its socket.
dump_start() {
    candump -L "$1" >"$2" 2>"$2.err" &
    dump=$!
    sleep 0.3
}
dump_stop() {
    sleep 0.2
    stop "$dump"
}

# refused_before_sending NAME STATUS LINE CMD...: CMD exits STATUS with LINE alone on its
# standard error, and not a frame reaches vcan0.
refused_before_sending() {
    refused_name=$1
    refused_status=$2
    refused_line=$3
    shift 3
    dump_start vcan0 "$work/refused.log"
    limit 20 "$@" 2>"$work/refused.err"
    status=$?
    dump_stop
    if [ "$status" = "$refused_status" ] && [ ! -s "$work/refused.log" ] &&
        [ "$(cat "$work/refused.err")" = "$refused_line" ]; then
        pass "$refused_name"
    else
        fail "$refused_name" \
            "exit status $status ($refused_status wanted), $(wc -l <"$work/refused.log") frames sent"
        show "$work/refused.err"
    fi
}

# ------------------------------------------------------ command-line values
cat >"$work/values.want" <<'WANT'
200#240008C808C80000
208#0000000008C808C8
210#0000008000010058
308#000CC80000000000
312#0000000000000000
608#8200000000000000
550#1000000000000000
200#240008C808C80000
208#0000000008C808C8
210#0000008000010058
308#000CC80000000000
312#0000000000000000
608#8200000000000000
550#1000000000000000
200#0000000000000000
208#0000000000000000
210#0000008000010000
308#0000000000000000
312#0000000000000000
608#8200000000000000
WANT
dump_start vcan0 "$work/values.log"
limit 20 tovradrive -d=vcan0 --mph 88 --rpm 3200 --coolant 90 --lamps 0x21 --alert 0x02 \
    --count 2 2>"$work/values.err"
status=$?
dump_stop
frames "$work/values.log" >"$work/values.got"
if [ "$status" = 0 ] && cmp -s "$work/values.want" "$work/values.got" &&
    grep -q '^tovradrive: 2 sets sent and the park set, 0 frames failed, ' "$work/values.err"; then
    pass "command-line values give two sets of their bytes, then the park set"
else
    diff "$work/values.want" "$work/values.got" | head -n 20
    fail "command-line values give two sets of their bytes, then the park set" \
        "exit status $status, frames or summary differ"
    show "$work/values.err"
fi

# The same run's stamps: within a set (gaps under 50 ms) each frame follows
# the one before by the 1 ms pause at least; 0.5 ms allows the stamps' jitter
# (frames written back to back arrive some 0.05 ms apart in the VM).
gaps_us "$work/values.log" | awk '$1 < 50000' >"$work/values.gaps"
within=$(wc -l <"$work/values.gaps")
shortest=$(sort -n "$work/values.gaps" | head -n 1)
if [ "$within" = 17 ] && [ "$shortest" -ge 500 ]; then
    pass "the frames of a set are at least 1 ms apart on the wire" "shortest gap $shortest us"
else
    fail "the frames of a set are at least 1 ms apart on the wire" \
        "$within gaps within sets (17 wanted), shortest ${shortest:-none} us"
    show "$work/values.log"
fi

# --count: the park set at the deadline after the last set, not at once.
dump_start vcan0 "$work/count.log"
limit 20 tovradrive -d=vcan0 --mph 10 --count 3 --period 500 2>"$work/count.err"
status=$?
dump_stop
grep ' 200#' "$work/count.log" >"$work/count.200"
gaps_us "$work/count.200" >"$work/count.gaps"
if [ "$status" = 0 ] && [ "$(wc -l <"$work/count.gaps")" = 3 ] &&
    [ "$(tail -n 1 "$work/count.200" | cut -d' ' -f3)" = 200#0000000000000000 ] &&
    [ "$(awk '$1 < 400000' "$work/count.gaps" | wc -l)" = 0 ]; then
    pass "--count: the park set comes one period after the last set" "gaps $(tr '\n' ' ' <"$work/count.gaps")us"
else
    fail "--count: the park set comes one period after the last set" \
        "exit status $status, gaps between sets $(tr '\n' ' ' <"$work/count.gaps")us (each 500000 wanted)"
    show "$work/count.log" "$work/count.err"
fi

# --seconds 1 --period 100: deadlines at 0, 100, ..., 900 ms, the end at 1 s
# is the park set's time, not an eleventh set.
dump_start vcan0 "$work/seconds.log"
limit 20 tovradrive -d=vcan0 --mph 88 --seconds 1 --period 100 2>"$work/seconds.err"
status=$?
dump_stop
grep ' 200#' "$work/seconds.log" >"$work/seconds.200"
driven=$(grep -c ' 200#000008C808C80000$' "$work/seconds.200")
parked=$(grep -c ' 200#0000000000000000$' "$work/seconds.200")
span=$(stamps_us "$work/seconds.200" | awk 'NR == 1 { first = $1 } { last = $1 }
    END { print int((last - first) / 1000) }')
if [ "$status" = 0 ] && [ "$driven" = 10 ] && [ "$parked" = 1 ] &&
    [ "$(tail -n 1 "$work/seconds.200" | cut -d' ' -f3)" = 200#0000000000000000 ] &&
    [ "$span" -ge 950 ] && [ "$span" -lt 1500 ] &&
    grep -q '^tovradrive: 10 sets sent and the park set, 0 frames failed, 0 deadlines skipped$' "$work/seconds.err"; then
    pass "--seconds 1 --period 100 sends exactly 10 sets, the park set at the end" "park after $span ms"
else
    fail "--seconds 1 --period 100 sends exactly 10 sets, the park set at the end" \
        "exit status $status, $driven sets and $parked park sets on the wire, park after $span ms"
    show "$work/seconds.err"
fi

# 100 km/h is 62.1371 mph, to the nearest 1/25 mph 62.12: speed 1553 = 6 x 250
# + 53 (the library's own factor 0.6 would give 60 mph, 06 00).
cat >"$work/kmh.want" <<'WANT'
200#0000063506350000
208#0000000006350635
210#0000008000010007
308#0000000000000000
312#0000000000000000
608#2800000000000000
WANT
dump_start vcan0 "$work/kmh.log"
limit 20 tovradrive -d=vcan0 --kmh 100 --display-mph 7 --count 1 --no-park 2>"$work/kmh.err"
status=$?
dump_stop
frames "$work/kmh.log" >"$work/kmh.got"
if [ "$status" = 0 ] && cmp -s "$work/kmh.want" "$work/kmh.got"; then
    pass "--kmh with the true factor, --display-mph, --no-park"
else
    diff "$work/kmh.want" "$work/kmh.got"
    fail "--kmh with the true factor, --display-mph, --no-park" "exit status $status, frames differ"
    show "$work/kmh.err"
fi

# ------------------------------------------------------------- --config FILE
# The file's values reach the wire, the command line's win over them: 50 mph
# (05 00) from the command line over the file's 20, the file's 2000 rpm
# (08 00) and 80 C (+40 = 78); two sets (the command line's --count, not the
# file's 5) a period of the file's 400 ms apart, then the park set.
cat >"$work/drive.conf" <<'CONF'
# the rig's cluster
mph = 20
rpm = 2000
coolant = 80

period = 400
count = 5
no-park = false
CONF
cat >"$work/config.want" <<'WANT'
0000050005000000 0008000000000000 7800000000000000
0000000000000000 0000000000000000 7800000000000000
WANT
dump_start vcan0 "$work/config.log"
limit 20 tovradrive -d=vcan0 --config "$work/drive.conf" --mph 50 --count 2 2>"$work/config.err"
status=$?
dump_stop
states "$work/config.log" >"$work/config.got"
grep ' 200#' "$work/config.log" >"$work/config.200"
gaps_us "$work/config.200" >"$work/config.gaps"
if [ "$status" = 0 ] && cmp -s "$work/config.want" "$work/config.got" &&
    [ "$(wc -l <"$work/config.200")" = 3 ] &&
    [ "$(awk '$1 < 300000' "$work/config.gaps" | wc -l)" = 0 ]; then
    pass "--config: the file's values on the wire, the command line's win" \
        "gaps $(tr '\n' ' ' <"$work/config.gaps")us"
else
    diff "$work/config.want" "$work/config.got"
    fail "--config: the file's values on the wire, the command line's win" \
        "exit status $status, $(wc -l <"$work/config.200") sets (3 wanted), gaps $(tr '\n' ' ' <"$work/config.gaps")us (400000 wanted)"
    show "$work/config.err"
fi

# A bad line: FILE:LINE and status 2, and nothing on the wire.
printf 'mph = 20\nperiod = 5\n' >"$work/bad.conf"
refused_before_sending "--config: a bad line is refused as FILE:LINE before anything is sent" 2 \
    "tovradrive: $work/bad.conf:2: --period wants milliseconds from 10 to 10000, not '5' (see --help)" \
    tovradrive -d=vcan0 --config "$work/bad.conf"

# ---------------------------------------------------------- a script with wait
cat >"$work/drive.txt" <<'SCRIPT'
# warm-up
mph=10
wait 0.4
mph=20 rpm=1000   # both in the same set
wait 0.4
speed=5
mph=300 coolant=200
SCRIPT
# 10 mph = 250 (01 00); 20 mph = 500 (02 00) with 1000 rpm (04 00); 300 mph
# clamped to 255 = 6375 (19 7D), coolant 200 clamped to 136 (+40 = B0); park.
cat >"$work/script.want" <<'WANT'
0000010001000000 0000000000000000 2800000000000000
0000020002000000 0004000000000000 2800000000000000
0000197D197D0000 0004000000000000 B000000000000000
0000000000000000 0000000000000000 B000000000000000
WANT
dump_start vcan0 "$work/script.log"
limit 30 tovradrive -d=vcan0 --script - --seconds 1.5 <"$work/drive.txt" 2>"$work/script.err"
status=$?
dump_stop
states "$work/script.log" >"$work/script.got"
# Sets with 10 mph and with 20 mph: the waits held each for more than one set.
held10=$(frames "$work/script.log" | grep -c '^200#0000010001000000$')
held20=$(frames "$work/script.log" | grep -c '^200#0000020002000000$')
if [ "$status" = 0 ] && cmp -s "$work/script.want" "$work/script.got" &&
    [ "$held10" -ge 2 ] && [ "$held20" -ge 2 ] &&
    grep -qx "tovradrive: stdin:6: unknown key 'speed' (keys: mph kmh rpm coolant display_mph lamps display alert)" "$work/script.err" &&
    grep -q '; 5 lines taken, 1 refused, 2 values clamped$' "$work/script.err"; then
    pass "a script with wait gives whole lines per set, clamps, refuses a line, holds the last values"
else
    diff "$work/script.want" "$work/script.got"
    fail "a script with wait gives whole lines per set, clamps, refuses a line, holds the last values" \
        "exit status $status, sets at 10 mph $held10, at 20 mph $held20, or the lines differ"
    show "$work/script.err"
fi

# ---------------------------------------------------------------- OutGauge
# 39.33912 m/s = 88 mph with 3200 rpm, 90 C, shift and fullbeam (0x20 | 0x01);
# a short packet and a NaN, ignored; -5 m/s, 8000 rpm and 150 C clamped to
# 0 mph, 7000 rpm (1C 00), 136 C; 1000 m/s clamped to 255 mph with 100 rpm
# (00 64). Then silence: at rest (coolant kept); then 10 m/s = 22.36936 mph,
# to the 1/25 mph 559 = 2 x 250 + 59 (02 3B), with 2000 rpm (08 00); then
# SIGTERM: the park set.
cat >"$work/og.want" <<'WANT'
240008C808C80000 000CC80000000000 8200000000000000
0000000000000000 001C000000000000 B000000000000000
0000197D197D0000 0000640000000000 8200000000000000
0000000000000000 0000000000000000 8200000000000000
0000023B023B0000 0008000000000000 8200000000000000
0000000000000000 0000000000000000 8200000000000000
WANT
dump_start vcan0 "$work/og.log"
tovradrive -d=vcan0 --outgauge 127.0.0.1:4444 --timeout 1 2>"$work/og.err" &
drive=$!
wait_for "$work/og.err" "values from OutGauge on 127.0.0.1:4444"
limit 20 outgauge_sender 4444 --gap 150 39.33912,3200,90,3 39.33912,3200,90,3,50 nan,3200,90,3 \
    -5,8000,150,0 1000,100,90,0
sleep 2
limit 20 outgauge_sender 4444 10,2000,90,0
sleep 0.3
kill -TERM "$drive"
reap "$drive" 20
status=$?
dump_stop
# Before the first packet the starting values (nothing given: 0 mph, 0 C).
states "$work/og.log" | sed '1{/^0000000000000000 0000000000000000 2800000000000000$/d}' >"$work/og.got"
if [ "$status" = 0 ] && cmp -s "$work/og.want" "$work/og.got" &&
    [ "$(grep -c 'no OutGauge packet for 1 s, gauges at rest$' "$work/og.err")" = 1 ] &&
    [ "$(grep -c 'OutGauge packets again' "$work/og.err")" = 1 ] &&
    grep -q '^tovradrive: OutGauge packet ignored: 50 bytes, not 92 or more' "$work/og.err" &&
    grep -q '; 4 packets taken, 2 refused, 4 values clamped$' "$work/og.err"; then
    pass "OutGauge packets on the wire, bad ones ignored or clamped, rest on silence and back"
else
    diff "$work/og.want" "$work/og.got"
    fail "OutGauge packets on the wire, bad ones ignored or clamped, rest on silence and back" \
        "exit status $status, the sets or the lines differ"
    show "$work/og.err"
fi

# ------------------------------------------------------- the games' telemetry
# Forza Horizon (324 bytes: IsRaceOn u32 @0, EngineMaxRpm f32 @8,
# CurrentEngineRpm f32 @16, the Dash's Speed f32 @256, HandBrake u8 @318) on
# --telemetry, recorded. --coolant 90: Forza gives none (+40 = 82).
#  1. 39.33912 m/s = 88 mph (2200 = 08 C8); 3000 of 8000 rpm onto the dial:
#     2625 (0A 7D); the handbrake, flag 0x04: 0x200 d0 0x02.
#  2. 20 m/s = 44.73872 mph, 1118.47 steps (1118 = 04 76); 7200 rpm, 90 % of 8000: the shift
#     lamp, flag 0x20: d0 0x20; onto the dial 6300 (19 32).
#  3. IsRaceOn 0: at rest, coolant kept.
#  4. 10 m/s = 22.36936 mph (559 = 02 3B); 2000 rpm: 1750 (07 00). SIGTERM: park.
cat >"$work/forza.want" <<'WANT'
0000000000000000 0000000000000000 8200000000000000
020008C808C80000 000A7D0000000000 8200000000000000
2000047604760000 0019320000000000 8200000000000000
0000000000000000 0000000000000000 8200000000000000
0000023B023B0000 0007000000000000 8200000000000000
0000000000000000 0000000000000000 8200000000000000
WANT
dump_start vcan0 "$work/forza.log"
tovradrive -d=vcan0 --coolant 90 --telemetry 5301 --record "$work/forza.pcap" 2>"$work/forza.err" &
drive=$!
wait_for "$work/forza.err" "values from OutGauge, Forza, F1 or DiRT telemetry on 127.0.0.1:5301"
limit 20 telemetry_sender 5301 --gap 300 \
    324,u32@0=1,f32@8=8000,f32@16=3000,f32@256=39.33912,u8@318=1 \
    324,u32@0=1,f32@8=8000,f32@16=7200,f32@256=20 \
    324,u32@0=0,f32@8=8000,f32@16=7200,f32@256=20 \
    324,u32@0=1,f32@8=8000,f32@16=2000,f32@256=10
sleep 0.5
kill -TERM "$drive"
reap "$drive" 20
status=$?
dump_stop
states "$work/forza.log" >"$work/forza.got"
if [ "$status" = 0 ] && cmp -s "$work/forza.want" "$work/forza.got" &&
    grep -q '^tovradrive: Forza Horizon packets (324 bytes) from 127.0.0.1:[0-9]*$' "$work/forza.err" &&
    [ "$(grep -c '^tovradrive: Forza paused (IsRaceOn 0), gauges at rest$' "$work/forza.err")" = 1 ] &&
    [ "$(grep -c '^tovradrive: Forza driving again, gauges follow it$' "$work/forza.err")" = 1 ] &&
    grep -q '; 4 packets taken, 0 refused, 0 values clamped$' "$work/forza.err"; then
    pass "Forza packets on the wire: speed, rpm onto the dial, handbrake, shift-at, IsRaceOn 0 parks"
else
    diff "$work/forza.want" "$work/forza.got"
    fail "Forza packets on the wire: speed, rpm onto the dial, handbrake, shift-at, IsRaceOn 0 parks" \
        "exit status $status, the sets or the lines differ"
    show "$work/forza.err"
fi

# The recording played back: the same sets on the wire as the live run, but
# for the live run's first, the rest before the game sent anything: a
# playback takes its first datagram before the first set.
tail -n +2 "$work/forza.want" >"$work/replay.want"
dump_start vcan0 "$work/replay.log"
limit 30 tovradrive -d=vcan0 --coolant 90 --telemetry-file "$work/forza.pcap" --seconds 1.6 \
    2>"$work/replay.err"
status=$?
dump_stop
states "$work/replay.log" >"$work/replay.got"
if [ "$status" = 0 ] && cmp -s "$work/replay.want" "$work/replay.got" &&
    grep -q '^tovradrive: Forza Horizon packets (324 bytes) from 127.0.0.1:[0-9]*$' "$work/replay.err" &&
    grep -qx 'tovradrive: end of the recording, 4 datagrams played' "$work/replay.err"; then
    pass "a recording played back gives the live run's sets"
else
    diff "$work/replay.want" "$work/replay.got"
    fail "a recording played back gives the live run's sets" "exit status $status, the sets or the lines differ"
    show "$work/replay.err"
fi
# At twice its pace the four packets (0.9 s) take less than 0.7 s.
dump_start vcan0 "$work/fast.log"
limit 30 tovradrive -d=vcan0 --coolant 90 --telemetry-file "$work/forza.pcap" --speed 2 --seconds 1.2 \
    2>"$work/fast.err"
status=$?
dump_stop
first=$(grep -n ' 200#020008C808C80000$' "$work/fast.log" | head -n 1 | cut -d: -f1)
last=$(grep -n ' 200#0000023B023B0000$' "$work/fast.log" | head -n 1 | cut -d: -f1)
span=-1
if [ -n "$first" ] && [ -n "$last" ]; then
    span=$(sed -n "${first}p;${last}p" "$work/fast.log" | stamps_us | awk 'NR == 1 { a = $1 } { b = $1 } END { print int((b - a) / 1000) }')
fi
if [ "$status" = 0 ] && [ "$span" -ge 250 ] && [ "$span" -lt 700 ]; then
    pass "--speed 2 plays the recording at twice its pace" "first to last packet in $span ms (900 recorded)"
else
    fail "--speed 2 plays the recording at twice its pace" "exit status $status, first to last packet in $span ms"
    show "$work/fast.err"
fi

# F1 2024 with --game f1 and pitspeed mapped to 0x02 (0x200 d0 0x08); player 1.
# Car Status (1239 bytes, id 7 @6, player @27; record 29 + 55): pitLimiterStatus
# @88 = 1, maxRPM u16 @101 = 12000. Car Telemetry (1352 bytes, id 6; record
# 29 + 60): speed u16 @89, engineRPM @105, revLightsPercent @108,
# engineTemperature @127. Session (753 bytes, id 1): gamePaused @43.
#  0. Car Status alone: the pit limiter's lamp, nothing else named.
#  1. 200 km/h = 124.2742 mph, 3106.85 steps (3107 = 12 x 250 + 107: 0C 6B);
#     9000 of 12000 onto the dial: 5250
#     (15 00); rev lights 100: shift 0x20, with the pit limiter d0 0x28;
#     105 C (+40 = 91).
#  2. gamePaused 1: at rest, coolant kept. gamePaused 0, then
#  3. 100 km/h = 62.1371 mph (1553 = 06 35); 6000: 3500 (0E 00); rev lights 50;
#     100 C (8C). A format 2026 packet is refused with one line. SIGTERM: park.
cat >"$work/f1.want" <<'WANT'
0000000000000000 0000000000000000 2800000000000000
0800000000000000 0000000000000000 2800000000000000
28000C6B0C6B0000 0015000000000000 9100000000000000
0000000000000000 0000000000000000 9100000000000000
0800063506350000 000E000000000000 8C00000000000000
0000000000000000 0000000000000000 8C00000000000000
WANT
dump_start vcan0 "$work/f1.log"
tovradrive -d=vcan0 --telemetry 20777 --game f1 --lamp-map shift=0x20,pitspeed=0x02 2>"$work/f1.err" &
drive=$!
wait_for "$work/f1.err" "values from F1 telemetry on 127.0.0.1:20777"
limit 20 telemetry_sender 20777 --gap 250 \
    1239,u16@0=2024,u8@6=7,u8@27=1,u8@88=1,u16@101=12000 \
    1352,u16@0=2024,u8@6=6,u8@27=1,u16@89=200,u16@105=9000,u8@108=100,u16@127=105 \
    753,u16@0=2024,u8@6=1,u8@43=1 \
    1352,u16@0=2024,u8@6=6,u8@27=1,u16@89=50,u16@105=3000,u8@108=0,u16@127=100 \
    753,u16@0=2024,u8@6=1,u8@43=0 \
    1352,u16@0=2024,u8@6=6,u8@27=1,u16@89=100,u16@105=6000,u8@108=50,u16@127=100 \
    1352,u16@0=2026,u8@6=6,u8@27=1,u16@89=300,u16@105=6000,u8@108=50,u16@127=100
sleep 0.5
kill -TERM "$drive"
reap "$drive" 20
status=$?
dump_stop
states "$work/f1.log" >"$work/f1.got"
if [ "$status" = 0 ] && cmp -s "$work/f1.want" "$work/f1.got" &&
    grep -q '^tovradrive: F1 2024 Car Telemetry packets (1352 bytes) from 127.0.0.1:' "$work/f1.err" &&
    [ "$(grep -c '^tovradrive: F1 paused (gamePaused), gauges at rest$' "$work/f1.err")" = 1 ] &&
    [ "$(grep -c '^tovradrive: F1 driving again, gauges follow it$' "$work/f1.err")" = 1 ] &&
    grep -q '^tovradrive: F1 packet from 127.0.0.1:[0-9]* ignored: packet format 2026, not 2023, 2024 or 2025 (more are only counted)$' "$work/f1.err" &&
    grep -q '; 6 packets taken, 1 refused, 0 values clamped$' "$work/f1.err"; then
    pass "F1 packets on the wire: the player's car, rev lights, pit limiter, gamePaused parks, 2026 refused"
else
    diff "$work/f1.want" "$work/f1.got"
    fail "F1 packets on the wire: the player's car, rev lights, pit limiter, gamePaused parks, 2026 refused" \
        "exit status $status, the sets or the lines differ"
    show "$work/f1.err"
fi

# DiRT (264 bytes of floats, field n at 4n) on --telemetry; --coolant 85 (7D).
#  1. speed #7 @28 = 30 m/s = 67.10808 mph (1678 = 06 B2); engine rate #37 @148 =
#     523.598776 rad/s = 5000 rpm, max rpm #63 @252 = 837.758041 = 8000:
#     onto the dial 4375 (11 7D).
#  2. ten packets in which only the run time #0 changes: at rest.
#  3. 10 m/s = 22.36936 mph (02 3B); 314.159265 rad/s = 3000 rpm: 2625 (0A 7D).
#  4. no packet for 1 s: at rest, one line. SIGTERM: park.
cat >"$work/dirt.want" <<'WANT'
0000000000000000 0000000000000000 7D00000000000000
000006B206B20000 00117D0000000000 7D00000000000000
0000000000000000 0000000000000000 7D00000000000000
0000023B023B0000 000A7D0000000000 7D00000000000000
0000000000000000 0000000000000000 7D00000000000000
WANT
moving=f32@4=1,f32@28=30,f32@148=523.598776,f32@252=837.758041
frozen=""
for t in 2 3 4 5 6 7 8 9 10 11; do frozen="$frozen 264,f32@0=$t,$moving"; done
dump_start vcan0 "$work/dirt.log"
tovradrive -d=vcan0 --coolant 85 --telemetry 20778 --timeout 1 2>"$work/dirt.err" &
drive=$!
wait_for "$work/dirt.err" "telemetry on 127.0.0.1:20778"
# shellcheck disable=SC2086 # the frozen packets are words
limit 20 telemetry_sender 20778 --gap 40 264,f32@0=1,$moving $frozen
sleep 0.4
limit 20 telemetry_sender 20778 264,f32@0=12,f32@4=2,f32@28=10,f32@148=314.159265,f32@252=837.758041
sleep 2
kill -TERM "$drive"
reap "$drive" 20
status=$?
dump_stop
states "$work/dirt.log" >"$work/dirt.got"
if [ "$status" = 0 ] && cmp -s "$work/dirt.want" "$work/dirt.got" &&
    grep -q '^tovradrive: DiRT packets (264 bytes) from 127.0.0.1:' "$work/dirt.err" &&
    [ "$(grep -c '^tovradrive: DiRT paused (frozen packets), gauges at rest$' "$work/dirt.err")" = 1 ] &&
    [ "$(grep -c '^tovradrive: DiRT driving again, gauges follow it$' "$work/dirt.err")" = 1 ] &&
    [ "$(grep -c '^tovradrive: no telemetry packet for 1 s, gauges at rest$' "$work/dirt.err")" = 1 ] &&
    grep -q '; 12 packets taken, 0 refused, 0 values clamped$' "$work/dirt.err"; then
    pass "DiRT packets on the wire: rad/s as rpm, frozen packets park, silence rests"
else
    diff "$work/dirt.want" "$work/dirt.got"
    fail "DiRT packets on the wire: rad/s as rpm, frozen packets park, silence rests" \
        "exit status $status, the sets or the lines differ"
    show "$work/dirt.err"
fi

# ----------------------------------------------------------- park at SIGTERM
# 50 mph = 1250 (05 00), 2000 rpm (08 00), 80 C (+40 = 78), alert 0x04 (0x20).
cat >"$work/park.want" <<'WANT'
200#0000050005000000
208#0000000005000500
210#0000008000010032
308#0008000000000000
312#0000000000000000
608#7800000000000000
550#2000000000000000
200#0000000000000000
208#0000000000000000
210#0000008000010000
308#0000000000000000
312#0000000000000000
608#7800000000000000
WANT
dump_start vcan0 "$work/park.log"
tovradrive -d=vcan0 --mph 50 --rpm 2000 --coolant 80 --alert 0x04 2>"$work/park.err" &
drive=$!
sleep 0.6
kill -TERM "$drive"
reap "$drive" 20
status=$?
dump_stop
frames "$work/park.log" | tail -n 13 >"$work/park.got"
if [ "$status" = 0 ] && cmp -s "$work/park.want" "$work/park.got" &&
    grep -q 'sets sent and the park set, 0 frames failed' "$work/park.err"; then
    pass "after SIGTERM the park set goes last, alert off, coolant kept"
else
    diff "$work/park.want" "$work/park.got"
    fail "after SIGTERM the park set goes last, alert off, coolant kept" \
        "exit status $status, the last sets differ"
    show "$work/park.err"
fi

# ------------------------------------------------- the signals that end a run
# Each ends the run at once, though the next set is 10 s away, with the park
# set, the summary and exit 0; the script's wait keeps its thread alive, so
# the signal has a second thread to land in. 50 mph = 1250 (05 00), 3000 rpm
# = 12 x 250 (0C 00), coolant 0 (+40 = 28).
cat >"$work/stop.want" <<'WANT'
200#0000050005000000
208#0000000005000500
210#0000008000010032
308#000C000000000000
312#0000000000000000
608#2800000000000000
200#0000000000000000
208#0000000000000000
210#0000008000010000
308#0000000000000000
312#0000000000000000
608#2800000000000000
WANT
printf 'mph=50 rpm=3000\nwait 1000\n' >"$work/stop.txt"
for signal in TERM HUP INT; do
    dump_start vcan0 "$work/stop-$signal.log"
    tovradrive -d=vcan0 --period 10000 --script "$work/stop.txt" 2>"$work/stop-$signal.err" &
    drive=$!
    wait_for "$work/stop-$signal.err" "a set every 10000 ms"
    sleep 0.5
    sent=$(suite_now_ms)
    kill -"$signal" "$drive"
    reap "$drive" 20
    status=$?
    took=$(($(suite_now_ms) - sent))
    dump_stop
    frames "$work/stop-$signal.log" >"$work/stop-$signal.got"
    name="SIG$signal with --period 10000 parks at once, the summary, exit 0"
    if [ "$status" = 0 ] && [ "$took" -lt 2000 ] && cmp -s "$work/stop.want" "$work/stop-$signal.got" &&
        grep -q '^tovradrive: 1 sets sent and the park set, 0 frames failed, 0 deadlines skipped; 2 lines taken' \
            "$work/stop-$signal.err"; then
        pass "$name" "ended in $took ms"
    else
        diff "$work/stop.want" "$work/stop-$signal.got"
        fail "$name" "exit status $status after $took ms, or the frames or the summary differ"
        show "$work/stop-$signal.err"
    fi
done

# Standard error a pipe whose reader is gone (as with 2>&1 | head -1): the
# OutGauge thread's line about the silence meets the closed pipe, and the
# run still ends with the park set. The alert (0x04 = 20) stays at rest and
# leaves with the park set, which tells the two apart.
mkfifo "$work/stderr.fifo"
head -n 1 <"$work/stderr.fifo" >"$work/stderr.first" &
reader=$!
dump_start vcan0 "$work/closed.log"
tovradrive -d=vcan0 --mph 40 --alert 0x04 --outgauge 4466 --timeout 0.3 2>"$work/stderr.fifo" &
drive=$!
reap "$reader" 10
sleep 1
alive=no
kill -0 "$drive" 2>/dev/null && alive=yes
kill -TERM "$drive"
reap "$drive" 20
status=$?
dump_stop
cat >"$work/closed.want" <<'WANT'
550#2000000000000000
200#0000000000000000
208#0000000000000000
210#0000008000010000
308#0000000000000000
312#0000000000000000
608#2800000000000000
WANT
frames "$work/closed.log" | tail -n 7 >"$work/closed.got"
if [ "$status" = 0 ] && [ "$alive" = yes ] && cmp -s "$work/closed.want" "$work/closed.got" &&
    grep -q '^tovradrive: vcan0, a set every 100 ms' "$work/stderr.first"; then
    pass "a closed standard error loses the lines, not the park set"
else
    diff "$work/closed.want" "$work/closed.got"
    fail "a closed standard error loses the lines, not the park set" \
        "exit status $status, alive after the silence $alive, or the last frames differ"
    show "$work/stderr.first"
fi

# ------------------------------------------------------------ link down, up
# Down under a running driver: the line with the command that brings it up,
# a wait on the link notifications, one line when it is up again, sets go on.
tovradrive -d=vcan1 --mph 30 2>"$work/link.err" &
drive=$!
sleep 0.5
ip link set vcan1 down
wait_for "$work/link.err" "is down"
sleep 0.5
ip link set vcan1 up
wait_for "$work/link.err" "is up after"
candump -L -n 6 vcan1 >"$work/link.log" 2>&1 &
dump=$!
sleep 0.5
stop "$dump"
alive=no
kill -0 "$drive" 2>/dev/null && alive=yes
kill -TERM "$drive"
reap "$drive" 20
status=$?
unsent=$(sed -n 's/^tovradrive: vcan1 is up after [0-9.]* s, \([0-9]*\) sets not sent$/\1/p' "$work/link.err")
summed=$(sed -n 's/^tovradrive: .* deadlines skipped, \([0-9]*\) sets not sent$/\1/p' "$work/link.err")
if [ "$status" = 0 ] && [ "$alive" = yes ] && [ -n "$unsent" ] && [ "$unsent" -gt 2 ] &&
    [ "$(sed -n 2p "$work/link.err")" = "tovradrive: vcan1 is down; bring it up with: ip link set vcan1 up" ] &&
    [ "$(wc -l <"$work/link.err")" = 4 ] && [ "$summed" = "$unsent" ] &&
    [ "$(frames "$work/link.log" | grep -c '^200#0000030003000000$')" = 1 ]; then
    pass "link down and up give one line each way, sets go on" "$unsent sets not sent"
else
    fail "link down and up give one line each way, sets go on" \
        "exit status $status, alive after up $alive, or the lines differ"
    show "$work/link.err" "$work/link.log"
fi

# The interface deleted under a running driver and created again: one line
# that it is gone, one that it is down (created, not yet up), one that it is
# up; a new socket on the new interface carries the values of now (50 mph,
# given while it was gone), never the ones from before (30 mph), and no burst:
# the sets after the return keep their period. candump listens on every
# interface ("any"), so that the deletion does not end it.
ip link add dev vcan2 type vcan && ip link set vcan2 up
mkfifo "$work/replug.fifo"
candump -L any >"$work/replug.any" 2>"$work/replug.dumperr" &
dump=$!
tovradrive -d=vcan2 --script "$work/replug.fifo" 2>"$work/replug.err" &
drive=$!
exec 7>"$work/replug.fifo"
echo mph=30 >&7
sleep 0.5
ip link del dev vcan2
wait_for "$work/replug.err" "is gone"
echo mph=50 >&7
sleep 0.5
ip link add dev vcan2 type vcan
wait_for "$work/replug.err" "is down"
sleep 0.5
ip link set vcan2 up
wait_for "$work/replug.err" "is up after"
sleep 1
stop "$dump"
alive=no
kill -0 "$drive" 2>/dev/null && alive=yes
kill -TERM "$drive"
reap "$drive" 20
status=$?
exec 7>&-
cat >"$work/replug.want" <<'WANT'
tovradrive: vcan2 is gone; waiting for it to come back
tovradrive: vcan2 is down; bring it up with: ip link set vcan2 up
WANT
sed -n 2,3p "$work/replug.err" >"$work/replug.got"
unsent=$(sed -n 's/^tovradrive: vcan2 is up after [0-9.]* s, \([0-9]*\) sets not sent$/\1/p' "$work/replug.err")
awk '$2 == "vcan2" && $3 ~ /^200#/' "$work/replug.any" >"$work/replug.200"
# 30 mph, then 50 mph only (the park set aside), each 50 mph set a period
# after the one before (100 ms; a burst would be 6 ms apart).
order=$(cut -d' ' -f3 "$work/replug.200" | grep -v '^200#0000000000000000$' | uniq | tr '\n' ' ')
grep ' 200#0000050005000000$' "$work/replug.200" >"$work/replug.50"
current=$(wc -l <"$work/replug.50")
closest=$(gaps_us "$work/replug.50" | sort -n | head -n 1)
if [ "$status" = 0 ] && [ "$alive" = yes ] && cmp -s "$work/replug.want" "$work/replug.got" &&
    [ -n "$unsent" ] && [ "$unsent" -gt 5 ] && [ "$current" -ge 3 ] &&
    [ "$order" = "200#0000030003000000 200#0000050005000000 " ] &&
    [ -n "$closest" ] && [ "$closest" -gt 50000 ] &&
    [ "$(wc -l <"$work/replug.err")" = 5 ] &&
    grep -q "deadlines skipped, $unsent sets not sent; " "$work/replug.err"; then
    pass "an interface deleted and created again: frames flow again with the values of now" \
        "$unsent sets not sent, $current sets after, $closest us apart at least"
else
    diff "$work/replug.want" "$work/replug.got"
    fail "an interface deleted and created again: frames flow again with the values of now" \
        "exit status $status, alive $alive, $current sets of 50 mph after (closest ${closest:-none} us), order $order, or the lines differ"
    show "$work/replug.err" "$work/replug.200" "$work/replug.dumperr"
fi
ip link del dev vcan2 2>/dev/null

# Started before the interface exists: it says so, waits, and drives it once
# it is created and up; the sets due meanwhile are counted as not sent.
candump -L any >"$work/late.any" 2>&1 &
dump=$!
tovradrive -d=vcan3 --mph 30 2>"$work/late.err" &
drive=$!
wait_for "$work/late.err" "does not exist"
sleep 0.5
ip link add dev vcan3 type vcan
sleep 0.3
ip link set vcan3 up
wait_for "$work/late.err" "is up after"
sleep 0.5
stop "$dump"
kill -TERM "$drive"
reap "$drive" 20
status=$?
unsent=$(sed -n 's/^tovradrive: vcan3 is up after [0-9.]* s, \([0-9]*\) sets not sent$/\1/p' "$work/late.err")
if [ "$status" = 0 ] &&
    [ "$(sed -n 2p "$work/late.err")" = "tovradrive: vcan3 does not exist; waiting for it" ] &&
    [ -n "$unsent" ] && [ "$unsent" -gt 3 ] &&
    grep -q "and the park set, 0 frames failed, .*, $unsent sets not sent$" "$work/late.err" &&
    [ "$(awk '$2 == "vcan3" && $3 == "200#0000030003000000"' "$work/late.any" | wc -l)" -ge 2 ]; then
    pass "started before the interface exists, it drives it once it is up" "$unsent sets not sent"
else
    fail "started before the interface exists, it drives it once it is up" "exit status $status, or the lines or frames differ"
    show "$work/late.err" "$work/late.any"
fi

# Started on an interface that is down: the down line first, no write, and
# the sets once it is up.
ip link set vcan1 down
tovradrive -d=vcan1 --mph 30 2>"$work/startdown.err" &
drive=$!
wait_for "$work/startdown.err" "is down"
sleep 0.5
ip link set vcan1 up
wait_for "$work/startdown.err" "is up after"
# A socket bound while the link is down fails its first read: candump after.
limit 10 candump -L -n 6 vcan1 >"$work/startdown.log" 2>&1
kill -TERM "$drive"
reap "$drive" 20
status=$?
if [ "$status" = 0 ] && [ "$(wc -l <"$work/startdown.err")" = 4 ] &&
    [ "$(sed -n 2p "$work/startdown.err")" = "tovradrive: vcan1 is down; bring it up with: ip link set vcan1 up" ] &&
    grep -q "and the park set, 0 frames failed, .*, [1-9][0-9]* sets not sent$" "$work/startdown.err" &&
    [ "$(frames "$work/startdown.log" | grep -c '^200#0000030003000000$')" = 1 ]; then
    pass "started on an interface that is down, it says how to bring it up and drives it once up"
else
    fail "started on an interface that is down, it says how to bring it up and drives it once up" \
        "exit status $status, or the lines or frames differ"
    show "$work/startdown.err" "$work/startdown.log"
fi
ip link set vcan1 up 2>/dev/null

# A stop while it waits ends the run at once with the summary; the park set
# cannot go out without an interface, and it says so; nothing reached a bus:
# exit 3.
tovradrive -d=vcan4 --mph 30 2>"$work/nowhere.err" &
drive=$!
wait_for "$work/nowhere.err" "does not exist"
sleep 0.5
began=$(suite_now_ms)
kill -TERM "$drive"
reap "$drive" 20
status=$?
took=$(($(suite_now_ms) - began))
if [ "$status" = 3 ] && [ "$took" -lt 3000 ] &&
    [ "$(sed -n 3p "$work/nowhere.err")" = "tovradrive: the park set cannot be sent: vcan4 does not exist" ] &&
    grep -q '^tovradrive: 0 sets sent, 0 frames failed, 0 deadlines skipped, [1-9][0-9]* sets not sent$' "$work/nowhere.err" &&
    [ "$(wc -l <"$work/nowhere.err")" = 4 ]; then
    pass "a stop while waiting ends with the summary and says the park set was not sent" "in $took ms"
else
    fail "a stop while waiting ends with the summary and says the park set was not sent" \
        "exit status $status after $took ms, or the lines differ"
    show "$work/nowhere.err"
fi
ip link del dev vcan3 2>/dev/null

# A queue that refuses frames (ENOBUFS once about 10 are held), then lets go.
tovradrive -d=vcan1 --mph 30 2>"$work/nobufs.err" &
drive=$!
sleep 0.3
if tc qdisc add dev vcan1 root plug limit 160 2>"$work/tc.err"; then
    sleep 0.6
    tc qdisc change dev vcan1 root plug release_indefinite
    sleep 0.4
    tc qdisc del dev vcan1 root
    sleep 0.3
    wait_for "$work/nobufs.err" "pass again"
    kill -TERM "$drive"
    reap "$drive" 20
    status=$?
    lost=$(sed -n 's/^tovradrive: writes to vcan1 pass again, \([0-9]*\) frames lost$/\1/p' "$work/nobufs.err")
    if [ "$status" = 0 ] && [ "$(wc -l <"$work/nobufs.err")" = 4 ] &&
        grep -qx 'tovradrive: writes to vcan1 fail: No buffer space available' "$work/nobufs.err" &&
        [ -n "$lost" ] && [ "$lost" -gt 0 ]; then
        pass "a queue that refuses frames gives one line each way" "$lost frames lost"
    else
        fail "a queue that refuses frames gives one line each way" \
            "exit status $status, or the lines differ"
        show "$work/nobufs.err"
    fi
else
    stop "$drive"
    skip "a queue that refuses frames" "tc qdisc plug is not available (sch_plug.ko and iproute2's tc): $(cat "$work/tc.err")"
fi

# A rate-limited queue (4 kbit/s: about 31 of the 60 frames a second) lets
# some frames of every set through: one line when writes begin to fail, and
# one a second after the queue is gone, with the frames lost.
tovradrive -d=vcan1 --mph 30 2>"$work/tbf.err" &
drive=$!
sleep 0.3
if tc qdisc add dev vcan1 root tbf rate 4kbit burst 64 limit 64 2>"$work/tc.err"; then
    sleep 2
    tc qdisc del dev vcan1 root
    sleep 1.5
    kill -TERM "$drive"
    reap "$drive" 20
    status=$?
    lost=$(sed -n 's/^tovradrive: writes to vcan1 pass again, \([0-9]*\) frames lost$/\1/p' "$work/tbf.err")
    failed=$(sed -n 's/^tovradrive: .* sets sent and the park set, \([0-9]*\) frames failed, .*/\1/p' "$work/tbf.err")
    if [ "$status" = 0 ] && [ "$(wc -l <"$work/tbf.err")" = 4 ] &&
        grep -qx 'tovradrive: writes to vcan1 fail: No buffer space available' "$work/tbf.err" &&
        [ -n "$lost" ] && [ "$lost" -gt 10 ] && [ "$lost" = "$failed" ]; then
        pass "a rate-limited queue gives one line each way, not one per set" "$lost frames lost"
    else
        fail "a rate-limited queue gives one line each way, not one per set" \
            "exit status $status, $(wc -l <"$work/tbf.err") lines (4 wanted)"
        show "$work/tbf.err"
    fi
else
    stop "$drive"
    skip "a rate-limited queue" "tc qdisc tbf is not available (sch_tbf.ko and iproute2's tc): $(cat "$work/tc.err")"
fi

# ------------------------------------------------------------- exit statuses
# A name no interface can have (16 characters) is not waited for.
limit 20 tovradrive -d=nosuchinterface0 --count 1 >/dev/null 2>"$work/nosuch.err"
status=$?
expected=$(printf '%s\n' "Dralvo::connect, ioctl: No such device" "tovradrive: cannot open nosuchinterface0: No such device")
if [ "$status" = 255 ] && [ "$(cat "$work/nosuch.err")" = "$expected" ]; then
    pass "an impossible interface name gives the socket layer's line, the program's and exit 255"
else
    fail "an impossible interface name gives the socket layer's line, the program's and exit 255" "exit status $status"
    show "$work/nosuch.err"
fi

tovradrive -d=vcan1 --outgauge 4455 2>"$work/holder.err" &
holder=$!
wait_for "$work/holder.err" "values from OutGauge"
limit 20 tovradrive -d=vcan1 --outgauge 4455 --count 1 2>"$work/taken.err"
status=$?
stop "$holder"
if [ "$status" = 1 ] &&
    [ "$(cat "$work/taken.err")" = "tovradrive: cannot listen on 127.0.0.1:4455: Address already in use" ]; then
    pass "a UDP port in use gives one line and exit 1"
else
    fail "a UDP port in use gives one line and exit 1" "exit status $status"
    show "$work/taken.err"
fi

limit 20 tovradrive -d=vcan1 --script "$work/no-such-script" 2>"$work/noscript.err"
status=$?
if [ "$status" = 1 ] &&
    [ "$(cat "$work/noscript.err")" = "tovradrive: cannot open $work/no-such-script: No such file or directory" ]; then
    pass "a missing script gives one line and exit 1"
else
    fail "a missing script gives one line and exit 1" "exit status $status"
    show "$work/noscript.err"
fi

# A script that cannot be read ends the run at once: the park set, the
# summary, exit 1 (not 0 after the ten seconds).
mkdir "$work/folder"
dump_start vcan0 "$work/folder.log"
began=$(suite_now_ms)
limit 20 tovradrive -d=vcan0 --mph 40 --script "$work/folder" --seconds 10 2>"$work/folder.err"
status=$?
took=$(($(suite_now_ms) - began))
dump_stop
frames "$work/folder.log" | tail -n 6 >"$work/folder.got"
tail -n 6 "$work/closed.want" >"$work/folder.want"  # the park set, coolant 0
if [ "$status" = 1 ] && [ "$took" -lt 5000 ] && cmp -s "$work/folder.want" "$work/folder.got" &&
    grep -qx "tovradrive: $work/folder: read: Is a directory" "$work/folder.err" &&
    grep -q '^tovradrive: 1 sets sent and the park set, 0 frames failed, 0 deadlines skipped; 0 lines taken' "$work/folder.err" &&
    [ "$(wc -l <"$work/folder.err")" = 3 ]; then
    pass "a script that cannot be read ends the run with the park set and exit 1" "in $took ms"
else
    fail "a script that cannot be read ends the run with the park set and exit 1" \
        "exit status $status after $took ms, or the lines or the last frames differ"
    show "$work/folder.err"
fi

# ------------------------------------------------------------- fine speed
# 88.4 mph = 2210 = 8 x 250 + 210 (08 D2), the figure 88 (58) and 3200 rpm
# (0C 80); 0.04 mph = 1 (00 01), figure 0; 100.5 km/h = 62.4478 mph = 1561
# steps = 6 x 250 + 61 (06 3D), figure 62 (3E); then the park set.
printf 'mph=88.4 rpm=3200\nwait 0.4\nmph=0.04\nwait 0.4\nkmh=100.5\n' >"$work/fine.txt"
cat >"$work/fine.want" <<'WANT'
000008D208D20000 000CC80000000000 2800000000000000
0000000100010000 000CC80000000000 2800000000000000
0000063D063D0000 000CC80000000000 2800000000000000
0000000000000000 0000000000000000 2800000000000000
WANT
dump_start vcan0 "$work/fine.log"
limit 30 tovradrive -d=vcan0 --script "$work/fine.txt" --seconds 1.3 2>"$work/fine.err"
status=$?
dump_stop
states "$work/fine.log" >"$work/fine.got"
figures=$(frames "$work/fine.log" | grep '^210#' | cut -c19-20 | uniq | tr '\n' ' ')
if [ "$status" = 0 ] && cmp -s "$work/fine.want" "$work/fine.got" &&
    [ "$figures" = "58 00 3E 00 " ] &&
    grep -q '208#00000000063D063D' "$work/fine.log"; then
    pass "decimal speeds reach the wire to the 1/25 mph, the figure whole"
else
    diff "$work/fine.want" "$work/fine.got"
    fail "decimal speeds reach the wire to the 1/25 mph, the figure whole" \
        "exit status $status, figures $figures, or the sets differ"
    show "$work/fine.err"
fi

# ------------------------------------------------------------ calibration
# To show 50 mph send 45 (1125 = 4 x 250 + 125: 04 7D), the figure still 50
# (32); to show 3000 rpm send 2500 (10 x 250: 0A 00); coolant untouched.
printf '# bench\nrpm 0 0\nspeed 0 0   # mph\nrpm 6000 5000\nspeed 100 90\n' >"$work/cal.txt"
cat >"$work/cal.want" <<'WANT'
200#0000047D047D0000
208#00000000047D047D
210#0000008000010032
308#000A000000000000
312#0000000000000000
608#8200000000000000
WANT
dump_start vcan0 "$work/cal.log"
limit 20 tovradrive -d=vcan0 --calibration "$work/cal.txt" --mph 50 --rpm 3000 --coolant 90 \
    --count 1 --no-park 2>"$work/cal.err"
status=$?
dump_stop
frames "$work/cal.log" >"$work/cal.got"
if [ "$status" = 0 ] && cmp -s "$work/cal.want" "$work/cal.got"; then
    pass "a calibration table changes what the needles are sent, not the figure"
else
    diff "$work/cal.want" "$work/cal.got"
    fail "a calibration table changes what the needles are sent, not the figure" \
        "exit status $status, frames differ"
    show "$work/cal.err"
fi

# A wrong table: one line naming the file's line, exit 1, nothing sent.
printf 'rpm 0 0\nrpm 1000 900\nrpm 500 450\n' >"$work/badcal.txt"
refused_before_sending "a wrong calibration table is refused with FILE:LINE before anything is sent" 1 \
    "tovradrive: $work/badcal.txt:3: rpm 500 comes after 1000: a gauge's points go in rising order" \
    tovradrive -d=vcan0 --calibration "$work/badcal.txt" --mph 50 --count 1

# ------------------------------------------------------------------ sweep
# --period 250: sweep sets at 0, 250, ..., 1500 ms. Speed 255 mph x t / 750
# ms: 2125 steps (08 7D), 4250 (11 00), 6375 (19 7D); rpm 7000 x t / 750:
# 2333 (09 53), 4667 (12 A7), 7000 (1C 00); and down again. Then the value
# set (10 mph: 01 00) and the park set.
cat >"$work/sweep.want" <<'WANT'
0000000000000000 0000000000000000 2800000000000000
0000087D087D0000 0009530000000000 2800000000000000
0000110011000000 0012A70000000000 2800000000000000
0000197D197D0000 001C000000000000 2800000000000000
0000110011000000 0012A70000000000 2800000000000000
0000087D087D0000 0009530000000000 2800000000000000
0000000000000000 0000000000000000 2800000000000000
0000010001000000 0000000000000000 2800000000000000
0000000000000000 0000000000000000 2800000000000000
WANT
dump_start vcan0 "$work/sweep.log"
limit 30 tovradrive -d=vcan0 --sweep --period 250 --mph 10 --count 1 2>"$work/sweep.err"
status=$?
dump_stop
states "$work/sweep.log" >"$work/sweep.got"
grep ' 200#' "$work/sweep.log" >"$work/sweep.200"
# From the sweep's first set to the value set: 7 periods, 1750 ms.
span=$(stamps_us "$work/sweep.200" | awk 'NR == 1 { first = $1 } NR == 8 { print int(($1 - first) / 1000) }')
if [ "$status" = 0 ] && cmp -s "$work/sweep.want" "$work/sweep.got" &&
    [ "$(wc -l <"$work/sweep.200")" = 9 ] && [ "${span:-0}" -ge 1650 ] && [ "${span:-0}" -lt 3000 ]; then
    pass "--sweep: needles to full scale and back on the deadlines, then the values" "value set after $span ms"
else
    diff "$work/sweep.want" "$work/sweep.got"
    fail "--sweep: needles to full scale and back on the deadlines, then the values" \
        "exit status $status, $(wc -l <"$work/sweep.200") sets, value set after ${span:-none} ms"
    show "$work/sweep.err"
fi

# ------------------------------------------------------ the calibration walk
# Without a terminal: one line, exit 1, nothing sent.
dump_start vcan0 "$work/noterm.log"
limit 20 tovradrive -d=vcan0 --calibrate rpm --calibration "$work/noterm.txt" </dev/null \
    2>"$work/noterm.err"
status=$?
dump_stop
if [ "$status" = 1 ] && [ ! -s "$work/noterm.log" ] && [ ! -e "$work/noterm.txt" ] &&
    [ "$(cat "$work/noterm.err")" = "tovradrive: --calibrate needs a terminal on standard input and standard error" ]; then
    pass "--calibrate without a terminal refuses with one line"
else
    fail "--calibrate without a terminal refuses with one line" "exit status $status"
    show "$work/noterm.err"
fi

# On tmux's terminal: the rpm walk, the file's speed lines kept. Mark 0
# taken as it is; at 500, Up Up Right sends 610 (2 x 250 + 110: 02 6E) and
# Enter takes it; q ends and writes. The terminal's settings are as before.
if ! command -v tmux >/dev/null 2>&1; then
    skip "the calibration walk in tmux" "tmux was not added to this machine (install tmux)"
else
    printf 'set -g default-terminal screen\n' >"$work/tmux.conf"
    printf 'speed 0 0\nspeed 100 90\n' >"$work/walk.txt"
    dump_start vcan0 "$work/walk.log"
    tm new-session -d -s walk -x 80 -y 24 "stty -g >'$work/stty.before'; tovradrive -d=vcan0 --calibrate rpm --calibration '$work/walk.txt'; echo EXIT=\$?; stty -g >'$work/stty.after'; sleep 60"
    name="the calibration walk nudges the needle, takes points, writes the table, restores the terminal"
    ok=1
    wait_screen walk "$work/walk1.screen" '^mark 1 of 15: to show 0 rpm' || ok=0
    tm send-keys -t walk Enter
    wait_screen walk "$work/walk2.screen" '^mark 2 of 15: to show 500 rpm' || ok=0
    tm send-keys -t walk Up Up Right
    wait_screen walk "$work/walk3.screen" '^sending 610 rpm' || ok=0
    # Sets go on while the walk waits: two seconds of 610 rpm on the wire.
    sleep 2
    tm send-keys -t walk Enter
    wait_screen walk "$work/walk4.screen" '^taken: 0->0 500->610' || ok=0
    tm send-keys -t walk q
    wait_screen walk "$work/walk5.screen" '^EXIT=' || ok=0
    dump_stop
    tm kill-server 2>/dev/null
    printf '# made by tovradrive --calibrate\n# gauge show send\nspeed 0 0\nspeed 100 90\nrpm 0 0\nrpm 500 610\n' >"$work/walk.want"
    held=$(frames "$work/walk.log" | grep -c '^308#00026E0000000000$')
    if [ "$ok" = 1 ] && grep -q '^EXIT=0' "$work/walk5.screen" &&
        grep -q '^tovradrive: 2 rpm points written to ' "$work/walk5.screen" &&
        cmp -s "$work/walk.want" "$work/walk.txt" && [ "$held" -ge 15 ] &&
        cmp -s "$work/stty.before" "$work/stty.after" &&
        [ "$(frames "$work/walk.log" | grep '^308#' | tail -n 1)" = 308#0000000000000000 ]; then
        pass "$name" "$held sets at 610 rpm"
    else
        for f in walk1 walk2 walk3 walk4 walk5; do echo "--- $f"; cat "$work/$f.screen"; done
        diff "$work/walk.want" "$work/walk.txt"
        fail "$name" "$held sets at 610 rpm, or the screens, the file or the terminal differ"
    fi

    # Ctrl-C: the walk ends, nothing written, the terminal restored.
    printf 'rpm 0 0\nrpm 7000 6900\n' >"$work/keep.txt"
    tm new-session -d -s stopped -x 80 -y 24 "trap true INT; stty -g >'$work/stty2.before'; tovradrive -d=vcan0 --calibrate rpm --calibration '$work/keep.txt'; echo EXIT=\$?; stty -g >'$work/stty2.after'; sleep 60"
    name="Ctrl-C ends the walk without writing and restores the terminal"
    ok=1
    wait_screen stopped "$work/stop1.screen" '^mark 1 of 15' || ok=0
    tm send-keys -t stopped Up C-c
    wait_screen stopped "$work/stop2.screen" '^EXIT=' || ok=0
    tm kill-server 2>/dev/null
    if [ "$ok" = 1 ] && grep -q '^EXIT=1' "$work/stop2.screen" &&
        grep -q '^tovradrive: calibration walk stopped, nothing written' "$work/stop2.screen" &&
        [ "$(cat "$work/keep.txt")" = "$(printf 'rpm 0 0\nrpm 7000 6900')" ] &&
        cmp -s "$work/stty2.before" "$work/stty2.after"; then
        pass "$name"
    else
        cat "$work/stop1.screen" "$work/stop2.screen"
        fail "$name" "the screen, the file or the terminal differ"
    fi
fi

rm -rf "$work"
finish
