#!/usr/bin/env bash
# What the app costs while nothing on screen changes, against a still bare window: the CPU of
# the whole process over SECONDS, taken in turns: the bare window, the login screen, Home and a
# paused lesson (streamed from the development service, played a second, then paused).
#   bench/still/run.sh BUILD_DIR [SECONDS] [TURNS]
# Prints the least of TURNS for each, in % of one core, with the frames swapped meanwhile.
# Needs a display (Xvfb is started if none) and the development service.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-20}
turns=${3:-3}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$seconds" "$turns"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
service_pid=
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# The development service with its demo course and lessons; one data folder signed in once,
# one never signed in (the login screen).
mkdir -p "$work/home" "$work/login"
source "$(dirname "$0")/../support/devservice.sh"
start_devservice "$build" "$work"
"$build/bench/startup_bench" prepare "$url" "$work/home" student@lumivesta.dev learn-trading-2026

: >"$work/runs.jsonl"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq 1 "$turns"); do
  "$build/bench/still_bench" bare "$seconds" >>"$work/runs.jsonl"
  "$build/bench/still_bench" app "$url" "$work/login" login "$seconds" >>"$work/runs.jsonl" 2>>"$work/app.log"
  "$build/bench/still_bench" app "$url" "$work/home" home "$seconds" >>"$work/runs.jsonl" 2>>"$work/app.log"
  "$build/bench/still_bench" app "$url" "$work/home" paused "$seconds" >>"$work/runs.jsonl" 2>>"$work/app.log" \
    || { tail -n 40 "$work/app.log"; exit 1; }
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/runs.jsonl" <<'PY'
import json, sys
runs = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
print(f"{'':16}{'% of a core (least)':>22}{'all turns':>26}{'frames':>20}")
for what, label in (("bare", "bare window"), ("login", "login screen"), ("home", "Home"), ("paused", "paused lesson")):
    rows = [r for r in runs if r["what"] == what]
    if not rows:
        continue
    least = min(rows, key=lambda r: r["percentOfCore"])
    turns = " ".join(f"{r['percentOfCore']:.1f}" for r in rows)
    frames = " ".join(str(r["frames"]) for r in rows)
    print(f"{label:16}{least['percentOfCore']:22.1f}{turns:>26}{frames:>20}")
print(f"over {rows[0]['seconds']} s each")
PY
