#!/usr/bin/env bash
# The window tests' launcher: the program runs on an X display and a session bus of its own,
# ends with the program's status, and takes both servers with it however it ends (the
# program's exit, its crash, the launcher killed as ctest kills a test that ran out of time).
#   own_display_test.sh <lv_own_display>
set -euo pipefail
launcher="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Run under the launcher (the program's parent): checks that the display answers, and writes
# the display, the pid of the launcher's Xvfb and that of the bus daemon, as the bus names it.
report='set -e
  xdpyinfo >/dev/null
  echo "$DISPLAY" >"$1/display"
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm state ppid rest 2>/dev/null <"$stat" || continue
    [ "$ppid" = "$PPID" ] && [ "$comm" = "(Xvfb)" ] && echo "$pid" >"$1/x"
  done
  [ -s "$1/x" ]
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk "{print \$2}" >"$1/bus"
  [ "$(cat "$1/bus")" -gt 0 ]'

# The servers named in dir ended (within 5 s: the launcher waits for them, the kernel kills
# them once it is gone).
expect_ended() {
  local what="$1" dir="$2" pid
  for server in x bus; do
    pid="$(cat "$dir/$server" 2>/dev/null || true)"
    [ -n "$pid" ] || { fail "$what: no $server server was reported"; continue; }
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$pid" 2>/dev/null || fail "$what: the $server server ($pid) outlived the launcher"
  done
}

# 1. The program's exit status is the launcher's; the servers end with it.
mkdir "$work/exit"
status=0
"$launcher" bash -c "$report"'
  exit 7' _ "$work/exit" || status=$?
[ "$status" -eq 7 ] || fail "exit: the launcher ended with $status, the program with 7"
expect_ended exit "$work/exit"

# 2. Two at once: each on a display and a bus of its own.
mkdir "$work/a" "$work/b"
"$launcher" bash -c "$report"'
  sleep 1' _ "$work/a" &
first=$!
"$launcher" bash -c "$report"'
  sleep 1' _ "$work/b" || fail "side by side: the second program failed"
wait "$first" || fail "side by side: the first program failed"
[ "$(cat "$work/a/display")" != "$(cat "$work/b/display")" ] || fail "side by side: both on $(cat "$work/a/display")"
[ "$(cat "$work/a/bus")" != "$(cat "$work/b/bus")" ] || fail "side by side: both on one bus"
expect_ended "side by side" "$work/a"
expect_ended "side by side" "$work/b"

# 3. A crash: the launcher ends by the same signal, after the servers.
mkdir "$work/crash"
status=0
"$launcher" bash -c "$report"'
  kill -SEGV $$' _ "$work/crash" || status=$?
[ "$status" -eq $((128 + 11)) ] || fail "crash: the launcher ended with $status, not by SIGSEGV"
expect_ended crash "$work/crash"

# 4. The launcher killed outright, as for a timeout: the servers and the program go too.
mkdir "$work/killed"
"$launcher" bash -c "$report"'
  echo $$ >"$1/program"
  exec sleep 100' _ "$work/killed" &
killed=$!
for _ in $(seq 100); do [ -s "$work/killed/program" ] && break; sleep 0.1; done
[ -s "$work/killed/program" ] || fail "killed: the program never started"
kill -KILL "$killed"
wait "$killed" 2>/dev/null || true
expect_ended killed "$work/killed"
program="$(cat "$work/killed/program" 2>/dev/null || true)"
if [ -n "$program" ]; then
  for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$program" 2>/dev/null || fail "killed: the program ($program) outlived the launcher"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "the launcher passed"
