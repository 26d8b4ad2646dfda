# Sourced by the peer scripts: timing of a peer that runs as a process.

best_of_three() { # seconds of the fastest of three timed runs, after one untimed
  timeout 300 "$@" >/dev/null 2>&1
  local best='' t0 t1
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    timeout 300 "$@" >/dev/null 2>&1 || { echo "$1 failed" >&2; exit 1; }
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" 'BEGIN { t = b - a; print (best == "" || t < best) ? t : best }')
  done
  echo "$best"
}
