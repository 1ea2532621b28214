#!/usr/bin/env bash
# The video engine playing a 720p lesson from the plain file and through the stream proxy,
# then opening it to its first frame as a stored lesson in the player and as the plain file.
#   bench/playback/run.sh BUILD_DIR [SECONDS] [TURNS]
# SECONDS of playback for the CPU figure (0 skips playback and seeks); best of TURNS openings.
# The openings need a display (Xvfb is started if none) and the development service.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-60}
turns=${3:-9}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$build" "$seconds" "$turns"
fi
work=$(mktemp -d)
service_pid=
cleanup() { [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# A lesson like the course's: 720p H.264 at about 2 Mbit/s with AAC sound, index in front.
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=330" \
  -t $((seconds + 30)) -c:v libx264 -preset veryfast -b:v 2M -c:a aac -movflags +faststart "$work/lesson.mp4"
if [ "$seconds" -gt 0 ]; then
  "$build/bench/playback_bench" "$work/lesson.mp4" "$seconds"
fi

# The same lesson as the development service's first one, stored by the app from there.
mkdir -p "$work/media" "$work/app"
ln "$work/lesson.mp4" "$work/media/basics_1.mp4"
source "$(dirname "$0")/../support/devservice.sh"
start_devservice "$build" "$work" --no-media --media-dir "$work/media"
# The app's own log lines (the proxy's ranges, the engine's warnings) go to a file, shown on failure.
openings() {
  echo "load average before the openings: $(cut -d' ' -f1-3 /proc/loadavg)"
  QT_QPA_PLATFORM=xcb "$build/bench/first_frame_bench" "$url" "$work/app" "$work/lesson.mp4" "$turns" \
    2>"$work/bench.log" || { tail -n 40 "$work/bench.log"; exit 1; }
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
echo "Openings with the engine's own sound output:"
openings
# Without a sound device the engine's search for one varies by up to 100 ms an opening; a null
# output stands in for a sound device, on both sides.
if [ ! -e /dev/snd ] && [ -z "${LV_BENCH_AUDIO_OUTPUT:-}" ]; then
  echo "Openings with a null sound output (this machine has no sound device):"
  LV_BENCH_AUDIO_OUTPUT=null openings
fi
