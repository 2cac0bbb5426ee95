# shellcheck shell=sh
# suite.sh: sourced by a test harness that tools/canvm/run-suite runs, which names this file in
# $SUITE_LIB. POSIX sh (dash in the VM, with busybox; natively dash or bash with coreutils).
# It prints the lines run-suite reads and bounds each step of the harness in time:
#
#   pass NAME [DETAIL]    prints "PASS NAME" (or "PASS NAME: DETAIL")
#   fail NAME [REASON]    prints "FAIL NAME: REASON"
#   skip NAME [REASON]    prints "SKIP NAME: REASON"; only for what this host lacks, and the
#                         reason says what to install
#   finish                prints the closing "N passed, N failed, N skipped"; false if any failed
#   limit SECONDS CMD...  runs CMD; at SECONDS it gets SIGTERM, 5 s later SIGKILL, and the status is
#                         124 (use it for every step that could hang)
#   reap PID SECONDS      waits for the background process PID, at most SECONDS, then ends it as
#                         limit does; returns its status (124 when it had to be ended)
#   stop PID...           ends background processes: SIGTERM, SIGKILL after 5 s; waits for them
#   show FILE...          prints the first 30 lines of each FILE that exists, indented
#   wait_for FILE TEXT    waits until FILE contains TEXT (a grep pattern), at most about 10 s
#   wait_link IFACE TEXT  waits until `ip -details link show IFACE` contains TEXT, at most about 10 s
#   tm ARGS...            tmux ARGS on the harness's own tmux server (socket and configuration in
#                         the harness's folder $work: $work/tmux.sock, $work/tmux.conf), at most 10 s
#   wait_screen PANE FILE PATTERN
#                         waits until tmux PANE's screen has a line matching the extended regex
#                         PATTERN (at most about 15 s); the screen is left in FILE
#
# NAME is a few words without a colon. A harness that dies before finish has failed, whatever it
# printed before. A step that ran out of time says so on its standard error (often a file of the
# harness), and finish repeats it above the count.

suite_passed=0
suite_failed=0
suite_skipped=0
suite_notes=$(mktemp /tmp/suite-notes.XXXXXX) || exit 2

pass() { suite_passed=$((suite_passed + 1)); echo "PASS $1${2:+: $2}"; }
fail() { suite_failed=$((suite_failed + 1)); echo "FAIL $1${2:+: $2}"; }
skip() { suite_skipped=$((suite_skipped + 1)); echo "SKIP $1${2:+: $2}"; }

finish() {
    cat "$suite_notes"
    rm -f "$suite_notes"
    echo "$suite_passed passed, $suite_failed failed, $suite_skipped skipped"
    [ "$suite_failed" -eq 0 ]
}

suite_note() { echo "  limit: $*" | tee -a "$suite_notes" >&2; }

# Milliseconds of uptime: a clock that only moves forward.
suite_now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

limit() {
    suite_limit=$1
    shift
    suite_t0=$(suite_now_ms)
    timeout -k 5 "$suite_limit" "$@"
    suite_rc=$?
    # coreutils' timeout exits 124, busybox's with the signal's status (143, 137).
    if [ "$suite_rc" -ne 0 ] && [ $(($(suite_now_ms) - suite_t0)) -ge $((suite_limit * 1000)) ]; then
        suite_note "'$*' was still running after $suite_limit s and was ended"
        return 124
    fi
    return "$suite_rc"
}

reap() {
    suite_end=$(($(suite_now_ms) + $2 * 1000))
    while kill -0 "$1" 2>/dev/null; do
        if [ "$(suite_now_ms)" -ge "$suite_end" ]; then
            suite_note "process $1 was still running after $2 s and was ended"
            suite_end_process "$1"
            return 124
        fi
        sleep 0.05
    done
    wait "$1"
}

stop() {
    for suite_pid in "$@"; do
        kill -TERM "$suite_pid" 2>/dev/null
    done
    for suite_pid in "$@"; do
        reap "$suite_pid" 5 2>/dev/null
    done
}

# SIGTERM, then SIGKILL if it is still there 5 s later; then collect its status.
suite_end_process() {
    kill -TERM "$1" 2>/dev/null
    suite_end=$(($(suite_now_ms) + 5000))
    while kill -0 "$1" 2>/dev/null && [ "$(suite_now_ms)" -lt "$suite_end" ]; do
        sleep 0.05
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

show() {
    for suite_file in "$@"; do
        [ -f "$suite_file" ] && {
            echo "  --- $suite_file (first 30 lines)"
            head -n 30 "$suite_file" | sed 's/^/  | /'
        }
    done
    return 0
}

wait_for() {
    suite_i=0
    while ! grep -q "$2" "$1" 2>/dev/null; do
        suite_i=$((suite_i + 1))
        [ "$suite_i" -gt 200 ] && return 1
        sleep 0.05
    done
    return 0
}

tm() { limit 10 env LC_ALL=C.UTF-8 tmux -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }

wait_screen() {
    suite_i=0
    while :; do
        tm capture-pane -p -J -t "$1" >"$2" 2>/dev/null
        grep -Eq "$3" "$2" && return 0
        suite_i=$((suite_i + 1))
        [ "$suite_i" -gt 150 ] && return 1
        sleep 0.1
    done
}

wait_link() {
    suite_i=0
    until ip -details link show "$1" 2>&1 | grep -q "$2"; do
        suite_i=$((suite_i + 1))
        [ "$suite_i" -gt 100 ] && return 1
        sleep 0.1
    done
}
