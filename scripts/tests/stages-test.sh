#!/usr/bin/env bash
# The test script's stages: the two sides of run_beside end each other on a
# failure and never outlive the shell that runs them, and usable_cpus finds
# a CPU limit wherever it is set up the control-group tree.
#   stages-test.sh <source folder>
set -uo pipefail
top=$1
scratch=$(mktemp -d)
failures=0
mark=stages-test-$$
trap 'pkill -KILL -f "$mark" 2>/dev/null; rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Whether a process named `name` is still there after at most `seconds`.
gone_within() {
  local name=$1 seconds=$2 tries
  for ((tries = 0; tries < seconds * 10; ++tries)); do
    pgrep -f "$name" >/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# A long sleep that can be found by name, for the shells below too.
long_sleep() { bash -c "exec -a $mark-$1 sleep 300"; }
export mark
export -f long_sleep

# Runs run_beside with the given side bodies in a shell of its own, as the
# test script calls it (errexit on, called on its own); prints its output.
beside() {
  local fore=$1 back=$2
  bash -c "
    set -euo pipefail
    source '$top/scripts/lib/stages.sh'
    fore() { $fore; }
    back() { $back; }
    run_beside '$scratch/back.log' fore back
  " 2>&1
}

# A failure on either side ends the other at once: within seconds, not after
# the other side's five minutes. A failed step ends its side even when more
# steps follow it.
cases=(
  "fore fails|false; long_sleep fore|long_sleep back|back"
  "back fails|long_sleep fore|echo building; false; long_sleep back|fore"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name fore back survivor <<<"$entry"
  start=$SECONDS
  output=$(beside "$fore" "$back")
  status=$?
  ((status != 0)) || fail "$name: reported success"
  ((SECONDS - start < 30)) || fail "$name: took $((SECONDS - start)) s"
  gone_within "$mark-$survivor" 5 || fail "$name: the other side is still running"
  gone_within "$mark-" 5 || fail "$name: a side is still running"
  if [[ $name == "back fails" ]]; then
    [[ $output == *building* && $output == *"beside the ThreadSanitizer stage failed"* ]] ||
      fail "$name: the builds' log and the reason are not shown: $output"
  fi
done

# Both succeed: the result is success and the back side's log comes after
# the fore side's lines.
output=$(beside "echo fore-line" "echo back-line")
status=$?
((status == 0)) || fail "both succeed: status $status"
[[ $output == $'fore-line\nback-line' ]] || fail "both succeed: output '$output'"

# A SIGKILL to the calling shell's process group gives it no trap to run;
# both sides still end.
setsid bash -c "
  source '$top/scripts/lib/stages.sh'
  fore() { long_sleep fore; }
  back() { long_sleep back; }
  run_beside '$scratch/back.log' fore back
" >/dev/null 2>&1 &
caller=$!
for ((tries = 0; tries < 100; ++tries)); do
  pgrep -f "$mark-fore" >/dev/null && pgrep -f "$mark-back" >/dev/null && break
  sleep 0.1
done
pgrep -f "$mark-back" >/dev/null || fail "killed caller: the sides did not start"
kill -KILL -- "-$caller"
wait "$caller" 2>/dev/null
gone_within "$mark-" 10 || fail "killed caller: a side outlived it: $(pgrep -af "$mark-")"

# usable_cpus over made-up control-group trees: the cgroup file's lines, then
# each folder's limit files as "path=contents".
source "$top/scripts/lib/stages.sh"
cpus=$(nproc)
least() { echo $(($1 < cpus ? $1 : cpus)); }
cpu_cases=(
  "v2 limit on the parent|0::/a/b|a/b/cpu.max=max 100000;a/cpu.max=50000 100000|$(least 1)"
  "v2 nearer limit smaller|0::/a/b|a/b/cpu.max=100000 100000;a/cpu.max=300000 100000|$(least 1)"
  "v2 parent's limit smaller|0::/a/b|a/b/cpu.max=300000 100000;a/cpu.max=150000 100000|$(least 2)"
  "v2 no limit|0::/a/b|a/b/cpu.max=max 100000;a/cpu.max=max 100000|$cpus"
  "v2 at the mount's top|0::/|cpu.max=50000 100000|$(least 1)"
  "v1 limit on the parent|4:cpu,cpuacct:/a/b|cpu/a/b/cpu.cfs_quota_us=-1;cpu/a/b/cpu.cfs_period_us=100000;cpu/a/cpu.cfs_quota_us=50000;cpu/a/cpu.cfs_period_us=100000|$(least 1)"
)
for entry in "${cpu_cases[@]}"; do
  IFS='|' read -r name self files expected <<<"$entry"
  root=$scratch/cgroup
  rm -rf "$root"
  mkdir -p "$root"
  echo "$self" >"$scratch/self"
  IFS=';' read -ra pairs <<<"$files"
  for pair in "${pairs[@]}"; do
    mkdir -p "$(dirname "$root/${pair%%=*}")"
    echo "${pair#*=}" >"$root/${pair%%=*}"
  done
  got=$(usable_cpus "$root" "$scratch/self")
  [[ $got == "$expected" ]] || fail "usable_cpus, $name: $got, expected $expected"
done

if ((failures)); then
  exit 1
fi
echo "passed"
