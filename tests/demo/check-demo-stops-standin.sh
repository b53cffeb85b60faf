#!/usr/bin/env bash
# scripts/demo with a display: once the shell ends, the stand-in service it started is stopped.
# The shell is started in its dump mode, which ends it at once.
set -euo pipefail
root=$1
build=$2
[ -n "${DISPLAY:-}" ] || { echo "check-demo: needs a DISPLAY" >&2; exit 1; }
out=$(mktemp /tmp/brannowick-demo-check.XXXXXX)
trap 'rm -f "$out"' EXIT

BUILD_DIR="$build" BRANNOWICK_DESKTOP_AGENDA_DUMP=1 timeout 300 "$root/scripts/demo" >"$out" 2>&1 || true
base=$(sed -n 's/^demo: stand-in service at //p' "$out")
[ -n "$base" ] || { echo "check-demo: the demo started no stand-in:" >&2; cat "$out" >&2; exit 1; }
port=${base##*:}
# The stand-in accepts on its port until it is stopped; give it a moment to go.
for _ in $(seq 50); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then exit 0; fi
  sleep 0.1
done
echo "check-demo: the stand-in at $base still answers after the shell ended" >&2
exit 1
