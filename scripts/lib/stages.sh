# The test script's way of running its stages, sourced by scripts/test and
# by its own test (scripts/tests/stages-test.sh).

# The CPUs this run may use: those it may run on, or fewer when a control
# group caps its CPU time (a container's CPU limit), its own or one further
# up the tree. More jobs than the cap only take turns, and once a group's
# time for a period is spent, every thread in it stops until the next
# period, those of a test that measures time too.
#   usable_cpus [cgroup mount] [the process's cgroup file]
usable_cpus() {
  local root=${1:-/sys/fs/cgroup} self=${2:-/proc/self/cgroup}
  local cpus dir top quota period limit
  cpus=$(nproc)
  # The unified hierarchy (v2) from the group's own folder, then the CPU
  # controller's (v1). A container that mounts its group at the top without
  # a namespace of its own starts from the top, as its file shows no path.
  local -a starts=(
    "$root$(sed -n 's/^0:://p' "$self")" "$root"
    "$root/cpu$(sed -n 's/^[0-9]*:\([^:]*,\)*cpu\(,[^:]*\)*://p' "$self")" "$root/cpu"
  )
  local i
  for ((i = 0; i < ${#starts[@]}; i += 2)); do
    dir=${starts[i]%/} top=${starts[i + 1]}
    # Every folder up to the mount's top: a limit set above binds the groups
    # below it as well, so the smallest on the way is the one that counts.
    while [[ $dir == "$top" || $dir == "$top"/* ]]; do
      quota="" period=0
      if [[ -r $dir/cpu.max ]]; then
        read -r quota period <"$dir/cpu.max"
      elif [[ -r $dir/cpu.cfs_quota_us && -r $dir/cpu.cfs_period_us ]]; then
        quota=$(<"$dir/cpu.cfs_quota_us") period=$(<"$dir/cpu.cfs_period_us")
      fi
      # "max" (v2) or -1 (v1): no limit here.
      if [[ $quota =~ ^[0-9]+$ ]] && ((period > 0)); then
        limit=$(((quota + period - 1) / period))
        ((limit < cpus)) && cpus=$limit
      fi
      [[ $dir == "$top" ]] && break
      dir=${dir%/*}
    done
  done
  ((cpus > 0)) || cpus=1
  echo "$cpus"
}

# Runs the function `fore` while the function `back` runs beside it at the
# lowest priority, its output kept in `log` and shown once both are over. A
# failure of either ends the other at once, and neither outlives the shell
# that called this, however that ends. Returns 0 when both succeeded.
#   run_beside <log> <fore> <back>
run_beside() {
  local log=$1 fore=$2 back=$3
  local fore_job back_job guard fifo held ended done first status other other_status
  # Each side says when it is over, and how, on a pipe of its own: a side
  # may end before this shell begins to wait, and bash's "wait -n" no
  # longer sees a job whose end it has already reported.
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/stages.XXXXXX")
  mkfifo -m 600 "$fifo.done" "$fifo.guard"
  exec {done}<>"$fifo.done"
  # Each side in a process group of its own, so that it can be ended whole.
  set -m
  (
    trap 'echo "back $?" >&$done' EXIT
    renice -n 19 -p "$BASHPID" >/dev/null
    "$back"
  ) >"$log" 2>&1 </dev/null &
  back_job=$!
  (
    trap 'echo "fore $?" >&$done' EXIT
    "$fore"
  ) </dev/null &
  fore_job=$!
  # A SIGKILL leaves this shell no trap to run, and the groups are not its
  # own: a guard in a group of its own waits on a pipe that only this shell
  # holds open and ends both sides when the pipe comes to its end.
  (
    while read -r _; do :; done <"$fifo.guard"
    end_groups "$fore_job" "$back_job"
  ) </dev/null >/dev/null 2>&1 &
  guard=$!
  set +m
  exec {held}>"$fifo.guard"
  rm -f "$fifo.done" "$fifo.guard"

  read -r first status <&"$done"
  if [[ $first == fore ]]; then other=$back_job; else other=$fore_job; fi
  ended=""
  if ((status != 0)); then
    end_groups "$other"
    ended=$other
  fi
  local fore_status=0 back_status=0
  wait "$fore_job" || fore_status=$?
  wait "$back_job" || back_status=$?
  kill "$guard" 2>/dev/null || true
  exec {held}>&- {done}>&-
  wait "$guard" 2>/dev/null || true

  cat "$log"
  if ((back_status != 0)) && [[ $ended != "$back_job" ]]; then
    echo "The builds or the fuzzing runs beside the ThreadSanitizer stage failed" >&2
  fi
  ((fore_status == 0 && back_status == 0))
}

# Ends the process groups led by the given processes: SIGTERM first, which
# ninja passes on to the compilers it started in groups of their own, then
# SIGKILL for whatever is still there after a few seconds.
end_groups() {
  local group tries
  for group; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for ((tries = 0; tries < 50; ++tries)); do
    local alive=0
    # A member that has ended but waits to be reaped (the group's leader,
    # until this shell waits for it) is over.
    for group; do pgrep -g "$group" -r D,R,S,T,t,I >/dev/null && alive=1; done
    ((alive)) || return 0
    sleep 0.1
  done
  for group; do kill -KILL -- "-$group" 2>/dev/null || true; done
}
