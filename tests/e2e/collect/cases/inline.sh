# Files the companion sends itself: a PNG as a data URL, an MP4 as raw bytes after a JSON head, a
# bad head length, the interim 100 Continue, and an upload killed midway leaving no partial file.
pair

ffmpeg -v error -f lavfi -i testsrc=d=1:s=64x48 -frames:v 1 "$T/still.png"
ffmpeg -v error -f lavfi -i testsrc=d=1:s=64x48 -pix_fmt yuv420p "$T/clip.mp4"
# Another clip, so the library does not take it for a copy of the first.
ffmpeg -v error -f lavfi -i testsrc=d=2:s=64x48 -pix_fmt yuv420p "$T/clip2.mp4"

call POST /api/v1/items/add-from-data \
    "{\"dataBase64\":\"data:image/png;base64,$(base64 -w0 "$T/still.png")\",\"mime\":\"IMAGE/PNG; charset=x\"}"
expect "a data URL is saved" "$STATUS $(jq -c .saved <<<"$BODY")" "200 1"
download_dir
[[ -n "$DL" && -d "$DL" ]] || fail_check "no download folder in collect_status"
cmp -s "$DL/pasted.png" "$T/still.png" || fail_check "pasted.png differs from the PNG sent"
ok "pasted.png equals the PNG sent"

# bytes_body HEAD FILE OUT: the head's length as 4 big-endian bytes, the head, the file.
bytes_body() {
    perl -e 'print pack("N", length($ARGV[0])), $ARGV[0]' "$1" >"$3"
    [[ -n "$2" ]] && cat "$2" >>"$3"
    return 0
}
# send_bytes FILE [CURL ARGS...]: the raw-bytes route; STATUS and BODY as `call` leaves them.
send_bytes() {
    local file=$1
    shift
    rm -f "$T/reply"
    STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' -X POST -H "Origin: $O" -H "Authorization: Bearer $TOKEN" \
        -H 'Content-Type: application/octet-stream' --data-binary @"$file" "$@" \
        "$B/api/v1/items/add-from-bytes" || true)
    BODY=$(cat "$T/reply" 2>/dev/null || true)
    echo "POST add-from-bytes -> $STATUS $BODY" >>"$T/calls.log"
}

bytes_body '{"mime":"video/mp4","name":"clip"}' "$T/clip.mp4" "$T/clip.body"
send_bytes "$T/clip.body"
expect "raw bytes are saved" "$STATUS $(jq -c .saved <<<"$BODY")" "200 1"
cmp -s "$DL/clip.mp4" "$T/clip.mp4" || fail_check "clip.mp4 differs from the MP4 sent"
ok "clip.mp4 equals the MP4 sent"

printf '\0\0\0\0{"mime":"video/mp4"}' >"$T/zero.body"
send_bytes "$T/zero.body"
expect "a head length of 0" "$STATUS $BODY" '400 {"error":"bad head length"}'

bytes_body '{"mime":"video/mp4","name":"waited"}' "$T/clip2.mp4" "$T/waited.body"
send_bytes "$T/waited.body" -v -H 'Expect: 100-continue' 2>"$T/expect.log"
expect "the upload after the interim answer" "$STATUS $(jq -c .saved <<<"$BODY")" "200 1"
interim=$(grep -n '^< HTTP/1.1 100 Continue' "$T/expect.log" | head -n1 | cut -d: -f1)
final=$(grep -n '^< HTTP/1.1 200 OK' "$T/expect.log" | head -n1 | cut -d: -f1)
[[ -n "$interim" && -n "$final" && "$interim" -lt "$final" ]] ||
    fail_check "no interim 100 Continue before the reply: $(grep '^< HTTP' "$T/expect.log" | tr -d '\r')"
ok "HTTP/1.1 100 Continue came before the reply"

# 40 MiB at 2 MiB/s: the client is killed while the file is still arriving.
head -c 41943040 /dev/urandom >"$T/big.mp4"
bytes_body '{"mime":"video/mp4","name":"cut"}' "$T/big.mp4" "$T/big.body"
curl -s -o /dev/null --limit-rate 2M -X POST -H "Origin: $O" -H "Authorization: Bearer $TOKEN" \
    --data-binary @"$T/big.body" "$B/api/v1/items/add-from-bytes" &
uploader=$!
for _ in $(seq 100); do
    [[ -n "$(find "$DL" -name '*.part')" ]] && break
    sleep 0.1
done
[[ -n "$(find "$DL" -name '*.part')" ]] || fail_check "the killed upload never reached the save"
kill "$uploader"
wait "$uploader" 2>/dev/null || true
for _ in $(seq 50); do
    [[ -z "$(find "$DL" -name '*.part')" ]] && break
    sleep 0.1
done
expect "no partial file after the client was killed" "$(find "$DL" -name '*.part' | wc -l)" 0
expect "the killed upload saved nothing" "$(find "$DL" -name 'cut*' | wc -l)" 0
call GET /api/v1/ping
expect "the server still answers" "$STATUS" 200
