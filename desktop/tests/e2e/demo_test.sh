#!/usr/bin/env bash
# scripts/demo as a newcomer runs it, without a display (so under Xvfb and a bus of the demo's own), with
# a TMPDIR of the test's own where the demo makes its work folder:
#   demo_test.sh once      SOURCE BUILD  --once ends with 0; the screenshot it printed is still there
#   demo_test.sh interrupt SOURCE BUILD  Ctrl-C (SIGINT to the demo's process group) while it runs: it
#                                        ends with 130, the screenshot stays
# Both: the work folder is gone, nothing that ran in it still runs, and the bus started no service.
set -euo pipefail
case_name=$1 source_dir=$2 build=$3

folder=$(mktemp -d "${TMPDIR:-/tmp}/zvk-demo-test.XXXXXX")
mkdir "$folder/tmp"
demo_pid=""
# The processes whose environment names the demo's TMPDIR: whatever of it runs.
demo_processes() {
  { grep -lsF "=$folder/tmp" /proc/[0-9]*/environ || true; } | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'
}
cleanup() {
  if [[ -n "$demo_pid" ]] && kill -0 "$demo_pid" 2>/dev/null; then
    kill -KILL -- "-$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  for pid in $(demo_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$folder"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

out="$folder/demo.out"
args=(--once)
[[ "$case_name" == interrupt ]] && args=(--screenshot "$folder/shots/zvk-quorvel.png")
# Its own process group, as a terminal's foreground job, so that the SIGINT below reaches what Ctrl-C
# reaches; and SIGINT back to its default, which a shell sets to ignored for a job it starts with "&".
setsid env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS TMPDIR="$folder/tmp" \
  perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!"' "$source_dir/scripts/demo" --build-dir "$build" --port 0 --jobs 2 "${args[@]}" >"$out" 2>&1 &
demo_pid=$!

# Until the demo has ended, or (interrupt) until it runs on its own and waits for the client.
ended_within() {
  local tenths=$1 until_line=${2:-}
  for _ in $(seq "$tenths"); do
    kill -0 "$demo_pid" 2>/dev/null || return 0
    [[ -n "$until_line" ]] && grep -q "$until_line" "$out" && return 1
    sleep 0.1
  done
  return 1
}
if [[ "$case_name" == interrupt ]]; then
  if ended_within 2400 '^demo: running'; then
    fail "the demo ended before it ran on its own"
  elif grep -q '^demo: running' "$out"; then
    kill -INT -- "-$demo_pid"
    ended_within 600 || fail "the demo still ran 60 s after SIGINT"
  else
    fail "the demo did not reach its running state within 240 s"
  fi
  want_status=130
else
  ended_within 2500 || fail "the demo still ran after 250 s"
  want_status=0
fi
status=0
if kill -0 "$demo_pid" 2>/dev/null; then
  kill -KILL -- "-$demo_pid" 2>/dev/null || true
fi
wait "$demo_pid" || status=$?
demo_pid=""
((status == want_status)) || fail "the demo ended with $status, not $want_status"

shot=$(sed -n 's/^demo: screenshot //p' "$out" | head -n 1)
if [[ -z "$shot" ]]; then
  fail "the demo printed no screenshot"
elif [[ ! -s "$shot" ]]; then
  fail "the screenshot $shot that the demo printed is gone"
else
  [[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || fail "$shot is no PNG image"
  # The default place is the build folder's; this run's image is not kept there.
  [[ "$case_name" == interrupt ]] || rm -f "$shot"
fi

left=$(find "$folder/tmp" -mindepth 1 -maxdepth 1 | head -n 5)
[[ -z "$left" ]] || fail "the demo left behind: $left"
for pid in $(demo_processes); do
  fail "process $pid ($(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | head -c 200)) of the demo still runs"
  kill -KILL "$pid" 2>/dev/null || true
done
# The tests' bus activates nothing: no portal, accessibility bus or sound server started beside the client.
if grep -q 'Activating service' "$out"; then fail "the demo's bus started services: $(grep -m 3 'Activating service' "$out")"; fi

if ((failures)); then
  echo "--- the demo's output:" >&2
  tail -n 60 "$out" >&2
  exit 1
fi
echo "passed"
