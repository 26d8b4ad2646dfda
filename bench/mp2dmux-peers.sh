#!/usr/bin/env bash
# Demux throughput beside the peers: mp2dmux_bench (all streams, one thread,
# whole file and 1,316-byte chunks) against ffmpeg (-map 0 -c copy -f null),
# GStreamer's tsdemux on all streams and tstools' ts2es on the video PID, all
# on the same >= 200 MB file in the page cache. Each peer is a process of its
# own, so its figure is taken from the difference between that file and a
# file of a tenth of it: start-up is in neither side, as it is in none of
# ours. Each peer runs once untimed first (GStreamer builds its registry
# then) and the best of three runs of each size counts.
# Usage: bench/mp2dmux-peers.sh <release build folder>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=$1

bash scripts/setup ffmpeg tstools gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad

bench=$build/bench/mp2dmux_bench
fixture=Libraries/libmp2dmux/tests/fixtures/mpeg2_aac.ts
file=$(mktemp --tmpdir mp2dmux-bench-XXXXXX.ts)
short=$(mktemp --tmpdir mp2dmux-bench-short-XXXXXX.ts)
trap 'rm -f "$file" "$short"' EXIT
# The same repetition as the benchmark's own: at least 200 MiB.
one=$(stat -c %s "$fixture")
copies=$(((200 * 1048576 + one - 1) / one))
for ((i = 0; i < copies; i++)); do cat "$fixture"; done >"$file"
for ((i = 0; i < copies / 10; i++)); do cat "$fixture"; done >"$short"
bytes=$(stat -c %s "$file")
short_bytes=$(stat -c %s "$short")

source bench/peer-timing.sh

ours=$(MP2DMUX_BENCH_FILE="$file" "$bench" --benchmark_format=json |
  awk -F': ' '/"name"/ { name = $2 } /"bytes_per_second"/ { gsub(/[ ,]/, "", $2); print name, $2 }')
whole=$(awk '/\/0\// { print $2 }' <<<"$ours")
chunks=$(awk '/\/1316\// { print $2 }' <<<"$ours")
[[ -n $whole && -n $chunks ]] || { echo "mp2dmux_bench gave no figures" >&2; exit 1; }

# peer_seconds <command with @FILE@>: seconds the long file takes beyond the
# short one; the figures below are for the bytes between the two.
peer_seconds() {
  local long_s short_s
  long_s=$(best_of_three "${@//@FILE@/$file}")
  short_s=$(best_of_three "${@//@FILE@/$short}")
  awk -v l="$long_s" -v s="$short_s" 'BEGIN { if (l <= s) exit 1; printf "%.6f\n", l - s }' ||
    { echo "$1: the long run was not slower than the short one" >&2; exit 1; }
}
ffmpeg_s=$(peer_seconds ffmpeg -nostdin -v error -i @FILE@ -map 0 -c copy -f null -)
gst_s=$(peer_seconds gst-launch-1.0 -q filesrc location=@FILE@ ! tsdemux name=d \
  d.video_0_0100 ! fakesink async=false d.audio_0_0101 ! fakesink async=false)
ts2es_s=$(peer_seconds ts2es -q -pid 0x100 @FILE@ /dev/null)

awk -v bytes="$bytes" -v peer_bytes="$((bytes - short_bytes))" -v whole="$whole" -v chunks="$chunks" -v ff="$ffmpeg_s" -v gst="$gst_s" -v ts2es="$ts2es_s" 'BEGIN {
  mb = bytes / 1e6
  printf "== transport stream demux, MB/s over %.0f MB (all streams unless said)\n", mb
  printf "   (peers: the %.0f MB a %.0f MB run takes beyond a %.0f MB one)\n",
    peer_bytes / 1e6, mb, (bytes - peer_bytes) / 1e6
  mb = peer_bytes / 1e6
  printf "   ours, whole file in memory:          %8.0f\n", whole / 1e6
  printf "   ours, 1316-byte chunks:               %8.0f\n", chunks / 1e6
  printf "   ffmpeg -map 0 -c copy -f null:        %8.0f  (%.2f s)\n", mb / ff, ff
  printf "   GStreamer tsdemux ! fakesink:         %8.0f  (%.2f s)\n", mb / gst, gst
  printf "   ts2es, one PID:                        %8.0f  (%.2f s)\n", mb / ts2es, ts2es
  printf "   ratio whole file / ffmpeg: %.1fx, / tsdemux: %.1fx, / ts2es: %.1fx\n",
    whole / 1e6 / (mb / ff), whole / 1e6 / (mb / gst), whole / 1e6 / (mb / ts2es)
}'
