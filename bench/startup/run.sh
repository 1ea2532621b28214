#!/usr/bin/env bash
# Start-up and memory of the app against a bare Qt Quick Controls window, taken in turns.
#   bench/startup/run.sh BUILD_DIR [TURNS] [LESSONS]
# Best of TURNS for the times, the least for memory; then one run that opens and closes
# 1 + LESSONS lessons for the resident growth. Needs a display (Xvfb is started if none).
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
turns=${2:-7}
lessons=${3:-10}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
service_pid=
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# The development service with its demo course and lessons, signed in once.
mkdir -p "$work/app"
source "$(dirname "$0")/../support/devservice.sh"
start_devservice "$build" "$work"
"$build/bench/startup_bench" prepare "$url" "$work/app" student@lumivesta.dev learn-trading-2026

: >"$work/bare.jsonl"
: >"$work/app.jsonl"
for _ in $(seq 1 "$turns"); do
  "$build/bench/bare_window" timed >>"$work/bare.jsonl"
  "$build/bench/startup_bench" timed app "$url" "$work/app" >>"$work/app.jsonl"
done
# LV_BENCH_WRAP profiles the lessons run, e.g. LV_BENCH_WRAP="heaptrack -o /tmp/lessons".
if [ -n "${LV_BENCH_WRAP:-}" ]; then
  $LV_BENCH_WRAP "$build/bench/startup_bench" app "$url" "$work/app" "$lessons" >"$work/lessons.jsonl"
else
  "$build/bench/startup_bench" timed app "$url" "$work/app" "$lessons" >"$work/lessons.jsonl"
fi

python3 - "$work" "$lessons" <<'PY'
import json, sys
work, lessons = sys.argv[1], int(sys.argv[2])
read = lambda name: [json.loads(l) for l in open(f"{work}/{name}") if l.startswith("{")]
bare, app, run = read("bare.jsonl"), read("app.jsonl"), read("lessons.jsonl")[0]
best = lambda rows, key: min(r[key] for r in rows)
print(f"{'':34}{'bare window':>14}{'app':>12}{'ratio':>8}")
for key, label in (("launchToFrameMs", "launch to first frame (ms)"), ("appToFrameMs", "application object to frame (ms)")):
    b, a = best(bare, key), best(app, key)
    print(f"{label:34}{b:14.1f}{a:12.1f}{a / b:8.2f}")
print(f"{'launch to Home made (ms)':34}{'':>14}{best(app, 'launchToHomeMs'):12.1f}")
b, a = best(bare, "rssHomeKiB") / 1024, best(app, "rssHomeKiB") / 1024
print(f"{'resident at Home (MiB)':34}{b:14.1f}{a:12.1f}{a / b:8.2f}")
if "rssAfterLessonsKiB" in run:
    growth = (run["rssAfterLessonsKiB"] - run["rssAfterFirstLessonKiB"]) / 1024
    print(f"resident growth over {lessons} lessons after the first: {growth:.1f} MiB")
    print("resident after each (MiB):", " ".join(f"{k / 1024:.0f}" for k in run.get("rssEachLessonKiB", [])))
    print("heap in use after each (MiB):", " ".join(f"{k / 1024:.0f}" for k in run.get("heapInUseEachLessonKiB", [])))
    print("anonymous resident after each (MiB):", " ".join(f"{k / 1024:.0f}" for k in run.get("anonymousEachLessonKiB", [])))
    print("threads after each:", " ".join(f"{k:.0f}" for k in run.get("threadsEachLesson", [])))
PY
