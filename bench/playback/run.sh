#!/usr/bin/env bash
# The video engine playing a 720p lesson from the plain file and through the stream proxy.
#   bench/playback/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A lesson like the course's: 720p H.264 at about 2 Mbit/s with AAC sound, index in front.
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=330" \
  -t $((seconds + 30)) -c:v libx264 -preset veryfast -b:v 2M -c:a aac -movflags +faststart "$work/lesson.mp4"
"$build/bench/playback_bench" "$work/lesson.mp4" "$seconds"
