#!/usr/bin/env bash
# scripts/appliance from start to SIGINT, on the programs of this build:
# it says "ready", refuses a second start beside it, shows what ffmpeg sends
# to eth0 playing and when the input stops, names the stream selected
# through the API, answers the REST API through its web server (with the
# module's log in the run folder), serves an uploaded certificate, takes a
# firmware package and reboots, and after SIGINT exits with 0 with none of
# the processes it started and none of its namespaces left. Started again
# it has kept every setting changed; `reset` starts from factory settings.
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

# None of `started` runs any more.
left_of() {
  local left=() pid
  for pid in "${started[@]}"; do
    [[ -d /proc/$pid ]] && left+=("$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)")
  done
  ((${#left[@]} == 0)) || fail "still running $1: ${left[*]}"
}

peer0() { sed -n 's/^peer0=//p' "$run/state"; }
api() { sed -n 's/^api=//p' "$run/state"; }

# Starts `appliance $1` (empty: a plain start) and waits for "ready".
# scripts/appliance becomes the runner (exec): $! is the runner itself.
start() {
  : >"$out"
  bash "$top/scripts/appliance" ${1:+"$1"} >"$out" 2>&1 &
  runner=$!
  for _ in $(seq 1 1200); do
    grep -qx ready "$out" && return 0
    if ! kill -0 "$runner" 2>/dev/null; then
      if grep -q "cannot make its namespaces" "$out"; then
        echo "skipped: $(cat "$out")"
        exit 77
      fi
      fail "the runner ended before it was ready"
    fi
    sleep 0.1
  done
  fail "not ready after 120 s"
}

# SIGINT, then the runner's own end: exit status 0 after "stopping".
stop() {
  kill -INT "$runner"
  wait "$runner"
  local status=$?
  [[ $status -eq 0 ]] || fail "the runner exited with $status after SIGINT"
  grep -qx stopping "$out" || fail "the runner did not stop in order"
  runner=
}

# Waits up to `seconds` for a line of the runner's output matching `pattern`.
shows() {
  local pattern=$1 seconds=${2:-30}
  for _ in $(seq 1 $((seconds * 10))); do
    grep -q -- "$pattern" "$out" && return 0
    sleep 0.1
  done
  return 1
}

# The subject of the certificate the web server serves on eth0.
served_subject() {
  nsenter --net="$(peer0)" openssl s_client -connect "$(sed -n 's/^eth0=//p' "$run/state"):443" \
    </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null
}

# A record reply's members as the form that writes it back.
as_form() {
  sed -e 's/^\[ {//' -e 's/} \]$//' -e 's/"\([A-Za-z0-9]*\)" : /\1=/g' -e 's/, /\&/g'
}

start
inside=$(sed -n 's/^pid=//p' "$run/state")
netns=$(readlink "/proc/$inside/ns/net")
[[ -n $netns ]] || fail "no appliance process $inside"

# A second start beside it is refused and leaves the first one's state.
second=$(timeout 120 bash "$top/scripts/appliance" 2>&1) && fail "a second appliance started: $second"
[[ $second == *"already runs"* ]] || fail "the second start said: $second"
second=$(timeout 120 "$build/Platform/Demo/appliance_runner" "$run" 2>&1) &&
  fail "a second runner started: $second"
[[ $second == *"already runs"* ]] || fail "the second runner said: $second"
[[ $(sed -n 's/^pid=//p' "$run/state") == "$inside" ]] || fail "the state file was taken away"

appliance feed 4 || fail "ffmpeg could not feed the appliance"
# The runner shows what the feed's pictures were (H.264, 1280x720 at 25),
# from which stream, and that the input stopped with the feed.
shows '^playing: H.264 1280x720 25, stream 1001 "demo", udp://10.20.0.2:5000$' 5 ||
  fail "what was playing was not shown"
shows '^input stopped: stream 1001 "demo"' 30 || fail "the end of the input was not shown"
# The bitrates moved all along; the line did not.
[[ $(grep -c '^playing: H.264 1280x720 25,' "$out") -eq 1 ]] ||
  fail "the playing line was printed again and again"
code=$(appliance curl /api/general -o "$run/general.json" -w '%{http_code}')
[[ $code == 200 ]] || fail "GET /api/general through lighttpd answered $code"
grep -q '"software"' "$run/general.json" ||
  fail "no general information: $(cat "$run/general.json")"
grep -q 'tolmar_sysmgmt_command: 44' "$run/webmodule.log" || fail "the module's log is not kept"
# Without the web user's credentials the front refuses.
code=$(nsenter --net="$(peer0)" curl -sk -o /dev/null -w '%{http_code}' "$(api)/api/general")
[[ $code == 401 ]] || fail "GET without credentials answered $code"

# A second stream through the API, the whole record as a form, selected:
# the status line names it.
form='protocol=0&channelInput=0&ipAddress=10.20.0.2&port=5002&programPid=0&videoPid=0'
form+='&audio1Pid=0&audio2Pid=0&isSap=false&isUll=false&name=second&fecPort1=0&fecPort2=0'
form+='&channelName=&channelUserName=&channelPassword=&zixiUseBroadcaster=false&latency=0'
form+='&isStreamForwarding=false&forwardingTargetAddress=0.0.0.0&forwardingTargetPort=0'
form+='&forwardingMulticastInterface=0&forwardingUdpPacketSize=1316&forwardingTtl=1&status=3'
form+='&aesEncryption=0&aesKey=&rtmpServerUrl='
reply=$(appliance curl /api/stream -d "$form" -w '%{http_code}')
[[ $reply == *'"id" : "1002"'*201 ]] || fail "POST /api/stream answered $reply"
code=$(appliance curl /api/stream/select/1002 -X PUT -w '%{http_code}')
[[ $code == 204 ]] || fail "selecting stream 1002 answered $code"
shows ' stream 1002 "second", udp://10.20.0.2:5002$' 30 || fail "the selected stream was not named"

# A setting changed through the API: the composite output switched over.
video=$(appliance curl /api/decoder/video)
case $video in
  *'"isComposite" : true'*) composite=false ;;
  *'"isComposite" : false'*) composite=true ;;
  *) fail "GET /api/decoder/video answered $video" ;;
esac
form=$(as_form <<<"$video" | sed "s/isComposite=[a-z]*/isComposite=$composite/")
code=$(appliance curl /api/decoder/video -X PUT -d "$form" -w '%{http_code}')
[[ $code == 204 ]] || fail "PUT /api/decoder/video ($form) answered $code"
[[ $(appliance curl /api/decoder/video) == *"\"isComposite\" : $composite"* ]] ||
  fail "the video setting did not change"

# A certificate with its key, uploaded, is what HTTPS serves from then on;
# a certificate without its key is refused.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=uploaded.example \
  -keyout "$run/upload.pem" -out "$run/upload.crt" 2>/dev/null || fail "openssl failed"
cat "$run/upload.crt" >>"$run/upload.pem"
factory_subject=$(served_subject)
[[ $factory_subject == *subject* && $factory_subject != *uploaded.example* ]] ||
  fail "the web server serves: $factory_subject"
reply=$(appliance curl /api/security/certificate -F "certificateName=@$run/upload.crt" \
  -w '%{http_code}')
[[ $reply == *'"ERROR"'*400 ]] || fail "a certificate without its key was answered $reply"
reply=$(appliance curl /api/security/certificate -F "certificateName=@$run/upload.pem" \
  -w '%{http_code}')
[[ $reply == *'"OK"'*200 ]] || fail "the certificate upload answered $reply"
for _ in $(seq 1 100); do
  [[ $(served_subject) == *uploaded.example* ]] && break
  sleep 0.2
done
[[ $(served_subject) == *uploaded.example* ]] || fail "HTTPS serves $(served_subject)"

mapfile -t started < <(descendants "$runner")
((${#started[@]} >= 4)) || fail "only ${#started[@]} processes below the runner"

# A firmware package named outside the upload folder goes there as a copy;
# the stand-in tool takes it and the appliance reboots.
echo "firmware package stand-in" >"$run/firmware.pkg"
appliance ctl upgrade package="$run/firmware.pkg" >"$run/upgrade.out" 2>&1 ||
  fail "the upgrade failed: $(tail -n 5 "$run/upgrade.out")"
shows '^rebooting$' 90 || fail "the upgrade did not reboot the appliance"
for _ in $(seq 1 1200); do
  [[ $(grep -cx ready "$out") -ge 2 ]] && break
  sleep 0.1
done
[[ $(grep -cx ready "$out") -ge 2 ]] || fail "not ready again after the reboot"
[[ $(appliance curl /api/decoder/video) == *"\"isComposite\" : $composite"* ]] ||
  fail "the video setting did not survive the reboot"
left_of "before the reboot"
mapfile -t started < <(descendants "$runner")
((${#started[@]} >= 4)) || fail "only ${#started[@]} processes below the runner after the reboot"
netns=$(readlink "/proc/$(sed -n 's/^pid=//p' "$run/state")/ns/net")

stop
left_of "after SIGINT"
for ns in /proc/[0-9]*/ns/net; do
  [[ $(readlink "$ns" 2>/dev/null) == "$netns" ]] &&
    fail "a process is left in the appliance's network: $ns"
done
[[ ! -e $run/state ]] || fail "the state file outlived the run"

# Started again it has every setting as it was left.
start
shows ' stream 1002 "second", udp://10.20.0.2:5002$' 30 ||
  fail "the selected stream did not survive a stop and a start"
[[ $(appliance curl /api/decoder/video) == *"\"isComposite\" : $composite"* ]] ||
  fail "the video setting did not survive a stop and a start"
[[ $(served_subject) == *uploaded.example* ]] ||
  fail "after a stop and a start HTTPS serves $(served_subject)"
stop

# From factory settings: the demo's stream only, the default certificate.
start reset
shows '^waiting for stream 1001 "demo", udp://10.20.0.2:5000$' 30 ||
  fail "reset did not start from the demo's stream"
[[ $(appliance curl /api/stream) != *'"second"'* ]] || fail "reset kept the second stream"
[[ $(served_subject) != *uploaded.example* ]] || fail "reset kept the uploaded certificate"
stop
echo "passed: processes started and gone, a second start refused, settings kept, then reset"
