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
echo ok
