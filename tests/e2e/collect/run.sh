#!/bin/bash
# One companion case against the real program: inside a private network and mount namespace
# (scripts/with-netns) it makes a fresh home under $T, starts the fixture web server on
# 192.0.2.10:8080 (with its pictures dumped into $T/web), a second one on 127.0.0.1:8080 that the
# download guard must never reach, and `zelvik-kesta --serve` under automation, reads the serve
# token and the collection server's port, follows the event stream into $T/events and runs the
# case with the functions of companion.sh. Every process it starts is stopped by its PID on exit.
#
# Usage: tests/e2e/collect/run.sh CASE
# Environment: KESTA_APP (zelvik-kesta), KESTA_FIXTURE_WEB (fixture_web), KESTA_COLLECT_EXTENSION_ID;
# without them the build tree's programs and the build's default identifier are used.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: run.sh CASE" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
case_file=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

if [[ "${KESTA_COLLECT_RUN_INSIDE:-}" != "1" ]]; then
    KESTA_COLLECT_RUN_INSIDE=1 exec "$top/scripts/with-netns" "$0" "$case_file"
fi
unset KESTA_COLLECT_RUN_INSIDE

export KESTA_APP=${KESTA_APP:-$top/build/apps/desktop/backend/zelvik-kesta}
export KESTA_FIXTURE_WEB=${KESTA_FIXTURE_WEB:-$top/build/tests/fakes/fixture_web/fixture_web}
export KESTA_COLLECT_EXTENSION_ID=${KESTA_COLLECT_EXTENSION_ID:-abcdefghijklmnopabcdefghijklmnop}

T=$(mktemp -d "${TMPDIR:-/tmp}/kesta-collect-e2e.XXXXXX")
export T
: >"$T/pids"

finish() {
    local code=$?
    trap - EXIT INT TERM
    while read -r pid; do
        kill "$pid" 2>/dev/null || true
    done <"$T/pids"
    while read -r pid; do
        # Our own children are reaped here; a stubborn one is killed after 20 s.
        for _ in $(seq 200); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done <"$T/pids"
    if [[ $code -ne 0 ]]; then
        echo "--- zelvik-kesta standard error ($T/app.err)"
        tail -n 60 "$T/app.err" 2>/dev/null || true
        echo "--- calls ($T/calls.log)"
        tail -n 20 "$T/calls.log" 2>/dev/null || true
    else
        rm -rf "$T"
    fi
    exit "$code"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started() { echo "$1" >>"$T/pids"; }

mkdir -p "$T/home" "$T/data" "$T/config" "$T/cache" "$T/state" "$T/Pictures" "$T/web"
cat >"$T/config/user-dirs.dirs" <<DIRS
XDG_PICTURES_DIR="$T/Pictures"
DIRS
export HOME=$T/home XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/config XDG_CACHE_HOME=$T/cache
export XDG_STATE_HOME=$T/state KESTA_AUTOMATION=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
: >"$T/web.log"
: >"$T/loop.log"

"$KESTA_FIXTURE_WEB" --listen 192.0.2.10:8080 --log "$T/web.log" --dump "$T/web" >"$T/web.out" 2>&1 &
started $!
"$KESTA_FIXTURE_WEB" --listen 127.0.0.1:8080 --log "$T/loop.log" >"$T/loop.out" 2>&1 &
started $!
"$KESTA_APP" --serve --port 0 >"$T/app.out" 2>"$T/app.err" &
started $!

# The serve line on standard output, the collection server's line on standard error.
SERVE_PORT="" UI_TOKEN="" PORT=""
for _ in $(seq 300); do
    if [[ -z "$SERVE_PORT" ]]; then
        line=$(grep -m1 '^KESTA_SERVE ' "$T/app.out" || true)
        if [[ $line =~ ^KESTA_SERVE\ http://127\.0\.0\.1:([0-9]+)/\ ([0-9a-f]{32})$ ]]; then
            SERVE_PORT=${BASH_REMATCH[1]} UI_TOKEN=${BASH_REMATCH[2]}
        fi
    fi
    if [[ -z "$PORT" ]]; then
        line=$(grep -m1 '^\[collect\] ' "$T/app.err" || true)
        if [[ $line =~ ^\[collect\]\ 127\.0\.0\.1:([0-9]+)$ ]]; then
            PORT=${BASH_REMATCH[1]}
        elif [[ -n "$line" ]]; then
            echo "FAIL the collection server did not start: $line"
            exit 1
        fi
    fi
    [[ -n "$SERVE_PORT" && -n "$PORT" ]] && break
    sleep 0.1
done
[[ -n "$SERVE_PORT" ]] || { echo "FAIL no KESTA_SERVE line within 30 s"; exit 1; }
[[ -n "$PORT" ]] || { echo "FAIL no [collect] line within 30 s"; exit 1; }
export SERVE_PORT UI_TOKEN PORT

curl -sN "http://127.0.0.1:$SERVE_PORT/s/$UI_TOKEN/events" >"$T/events" 2>/dev/null &
started $!
for _ in $(seq 100); do
    [[ -s "$T/events" ]] && break
    sleep 0.05
done

# shellcheck source=companion.sh
source "$here/companion.sh"
# shellcheck disable=SC1090
source "$case_file"
