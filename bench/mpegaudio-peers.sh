#!/usr/bin/env bash
# MPEG audio beside ffmpeg: mpegaudio_bench (the codec kit decoding three
# minutes of 48 kHz stereo Layer II, and encoding the decoded PCM back at
# 192 kbit/s) against ffmpeg decoding the same stream to null and encoding
# the same PCM with -c:a mp2. ffmpeg is a process of its own, so its figure
# is taken from the difference between that file and one of a tenth of it:
# start-up is in neither side. The best of three runs of each size counts.
# Figures are real-time factors: seconds of audio per second.
# Usage: bench/mpegaudio-peers.sh <release build folder>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=$1

bash scripts/setup ffmpeg

bench=$build/bench/mpegaudio_bench
fixture=Platform/MpegAudioKit/tests/fixtures/l2_48k_stereo.mp2
work=$(mktemp -d --tmpdir mpegaudio-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < 180; i++)); do cat "$fixture"; done >"$work/long.mp2"
for ((i = 0; i < 18; i++)); do cat "$fixture"; done >"$work/short.mp2"
for size in long short; do
  ffmpeg -nostdin -v error -f mp3 -i "$work/$size.mp2" -f s32le -c:a pcm_s32le "$work/$size.pcm"
done
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/long.mp2")
short_seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/short.mp2")

source bench/peer-timing.sh

# peer_rate <command with @SIZE@>: real-time factor over the audio between
# the short and the long run.
peer_rate() {
  local long_s short_s
  long_s=$(best_of_three "${@//@SIZE@/long}")
  short_s=$(best_of_three "${@//@SIZE@/short}")
  awk -v l="$long_s" -v s="$short_s" -v a="$seconds" -v b="$short_seconds" \
    'BEGIN { if (l <= s) exit 1; printf "%.1f\n", (a - b) / (l - s) }' ||
    { echo "$1: the long run was not slower than the short one" >&2; exit 1; }
}

ours=$(MPEG_AUDIO_BENCH_FILE="$work/long.mp2" "$bench" --benchmark_repetitions=3 \
  --benchmark_format=json |
  awk -F': ' '/"name"/ { name = $2 } /"realtime"/ { gsub(/[ ,]/, "", $2); print name, $2 }')
best_ours() { awk -v n="$1" 'index($1, n) && $1 !~ /_(mean|median|stddev|cv)/ { if ($2 > b) b = $2 } END { if (b) printf "%.1f\n", b }' <<<"$ours"; }
decode=$(best_ours BM_DecodeLayer2)
encode=$(best_ours BM_EncodeLayer2)
[[ -n $decode && -n $encode ]] || { echo "mpegaudio_bench gave no figures" >&2; exit 1; }

ffmpeg_decode=$(peer_rate ffmpeg -nostdin -v error -f mp3 -i "$work/@SIZE@.mp2" -f null -)
ffmpeg_encode=$(peer_rate ffmpeg -nostdin -v error -f s32le -ar 48000 -ac 2 -i "$work/@SIZE@.pcm" \
  -c:a mp2 -b:a 192k -f null -)

echo "MPEG audio, 48 kHz stereo Layer II at 192 kbit/s, real-time factors (ours in CPU time):"
awk -v o="$decode" -v p="$ffmpeg_decode" 'BEGIN {
  printf "   %-34s %9.1fx   %-36s %9.1fx   ratio %.2f\n", "decode (libmpg123 kit)", o, "ffmpeg mp2 decode", p, o / p }'
awk -v o="$encode" -v p="$ffmpeg_encode" 'BEGIN {
  printf "   %-34s %9.1fx   %-36s %9.1fx   ratio %.2f\n", "encode (TwoLAME kit)", o, "ffmpeg -c:a mp2", p, o / p }'
