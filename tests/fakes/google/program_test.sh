#!/bin/bash
# fake-google as a shell uses it: the first line, the control token, seeding, the Host check and
# the end on SIGTERM.
set -euo pipefail
bin=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$bin" --port 0 >"$out/stdout" &
pid=$!
for _ in $(seq 100); do
    [ -s "$out/stdout" ] && break
    sleep 0.1
done
read -r tag base token <"$out/stdout"
fail() { echo "FAIL: $*" >&2; kill "$pid" 2>/dev/null || true; exit 1; }
[ "$tag" = FAKE_GOOGLE ] || fail "first line: $tag $base $token"
[[ $base =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "base $base"
[ "$(curl -s -H "X-Fake-Control: $token" "$base/_fake/files")" = "[]" ] || fail "empty tree"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/_fake/files")" = 403 ] || fail "no token"
curl -s -H "X-Fake-Control: $token" -X POST "$base/_fake/seed" -d '{"folders":[{"name":"Zelvik","createdTime":1}]}' >/dev/null
curl -s -H "X-Fake-Control: $token" "$base/_fake/files" | grep -q '"name":"Zelvik"' || fail "seeded folder"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.test' "$base/_fake/files")" = 421 ] || fail "Host"
kill -TERM "$pid"
wait "$pid" || fail "exit status $?"

# Connections curl opens for seven requests in one run: the fake closes one after 5 requests unless
# --keep-alive raises it, so that a benchmark's one stream keeps its connection.
connections() {
    local urls=() i
    for i in $(seq 7); do urls+=(-o /dev/null "$1/_fake/files"); done
    curl -s -H "X-Fake-Control: $2" -w '%{num_connects}\n' "${urls[@]}" | awk '{n += $1} END {print n}'
}
"$bin" --port 0 --keep-alive 100 >"$out/kept" &
pid=$!
for _ in $(seq 100); do
    [ -s "$out/kept" ] && break
    sleep 0.1
done
read -r tag kept_base kept_token <"$out/kept" || fail "no first line with --keep-alive"
[ "$tag" = FAKE_GOOGLE ] || fail "first line with --keep-alive: $tag"
[ "$(connections "$kept_base" "$kept_token")" = 1 ] || fail "--keep-alive 100 closed the connection"
kill -TERM "$pid"
wait "$pid" || fail "exit status $?"
"$bin" --port 0 >"$out/plain" &
pid=$!
for _ in $(seq 100); do
    [ -s "$out/plain" ] && break
    sleep 0.1
done
read -r tag base token <"$out/plain" || fail "no first line"
[ "$(connections "$base" "$token")" = 2 ] || fail "the default kept a connection past 5 requests"
kill -TERM "$pid"
wait "$pid" || fail "exit status $?"
for bad in 0 -1 x ""; do
    "$bin" --port 0 --keep-alive "$bad" </dev/null >/dev/null 2>&1 && fail "--keep-alive '$bad' accepted"
done
echo ok
