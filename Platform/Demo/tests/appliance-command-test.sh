#!/usr/bin/env bash
# scripts/appliance from start to SIGINT, on the programs of this build:
# it says "ready", shows what ffmpeg sends to eth0 playing, answers the REST
# API through its web server, and after SIGINT exits with 0 with none of the
# processes it started and none of its namespaces left.
#   appliance-command-test.sh <source folder> <build folder>
# Exit 77 (skipped) without root or without the right to make namespaces.
set -uo pipefail
top=$1
build=$2
run=$build/Platform/Demo/command-test-run
out=$run.out
rm -rf "$run" "$out"
mkdir -p "$run"

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: needs root"
  exit 77
fi
export APPLIANCE_BUILD_DIR=$build APPLIANCE_RUN_DIR=$run APPLIANCE_NO_BUILD=1
appliance() { bash "$top/scripts/appliance" "$@"; }

fail() {
  echo "FAILED: $*"
  echo "--- output"; cat "$out"
  for log in "$run"/*.log "$run"/*.out; do
    [[ -f $log ]] && { echo "--- $log"; tail -n 40 "$log"; }
  done
  if [[ -n ${runner:-} ]]; then
    kill -TERM "$runner" 2>/dev/null
    wait "$runner"
  fi
  exit 1
}

# Every process below `pid`, as the host sees them.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      do {
        grown = 0
        for (p in parent)
          if (!(p in seen) && (parent[p] == root || parent[p] in seen)) { seen[p] = 1; grown = 1 }
      } while (grown)
      for (p in seen) print p
    }'
}

# scripts/appliance becomes the runner (exec): $! is the runner itself.
bash "$top/scripts/appliance" >"$out" 2>&1 &
runner=$!
for _ in $(seq 1 900); do
  grep -qx ready "$out" && break
  if ! kill -0 "$runner" 2>/dev/null; then
    if grep -q "cannot make its namespaces" "$out"; then
      echo "skipped: $(cat "$out")"
      exit 77
    fi
    fail "the runner ended before it was ready"
  fi
  sleep 0.1
done
grep -qx ready "$out" || fail "not ready after 90 s"

inside=$(sed -n 's/^pid=//p' "$run/state")
netns=$(readlink "/proc/$inside/ns/net")
[[ -n $netns ]] || fail "no appliance process $inside"

appliance feed 4 || fail "ffmpeg could not feed the appliance"
# The runner shows what the feed's pictures were (H.264, 1280x720 at 25).
for _ in $(seq 1 50); do
  grep -q '^playing: H.264 1280x720 25,' "$out" && break
  sleep 0.1
done
grep -q '^playing: H.264 1280x720 25,' "$out" || fail "what was playing was not shown"
code=$(appliance curl /api/general -o "$run/general.json" -w '%{http_code}')
[[ $code == 200 ]] || fail "GET /api/general through lighttpd answered $code"
grep -q '"software"' "$run/general.json" ||
  fail "no general information: $(cat "$run/general.json")"
# Without the web user's credentials the front refuses.
code=$(nsenter --net="$(sed -n 's/^peer0=//p' "$run/state")" \
  curl -sk -o /dev/null -w '%{http_code}' "$(sed -n 's/^api=//p' "$run/state")/api/general")
[[ $code == 401 ]] || fail "GET without credentials answered $code"

mapfile -t started < <(descendants "$runner")
((${#started[@]} >= 4)) || fail "only ${#started[@]} processes below the runner"
kill -INT "$runner"
wait "$runner"
status=$?
[[ $status -eq 0 ]] || fail "the runner exited with $status after SIGINT"
grep -qx stopping "$out" || fail "the runner did not stop in order"

left=()
for pid in "${started[@]}"; do
  [[ -d /proc/$pid ]] && left+=("$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)")
done
((${#left[@]} == 0)) || fail "still running: ${left[*]}"
for ns in /proc/[0-9]*/ns/net; do
  [[ $(readlink "$ns" 2>/dev/null) == "$netns" ]] &&
    fail "a process is left in the appliance's network: $ns"
done
[[ ! -e $run/state ]] || fail "the state file outlived the run"
echo "passed: ${#started[@]} processes started and gone"
