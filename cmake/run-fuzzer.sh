#!/usr/bin/env bash
# One bounded libFuzzer run: <fuzzer> <seconds> <work corpus> <seed corpus>
# [<dictionary>]. New inputs land in the work corpus (the first folder), the
# seeds stay as committed.
set -euo pipefail
fuzzer=$1 seconds=$2 work=$3 seeds=$4 dict=${5:-}
rm -rf "$work"
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 ${dict:+"-dict=$dict"} "$work" "$seeds"
