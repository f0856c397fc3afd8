# The request checks as a client meets them: Host, Origin, the bearer rule, the request line, a
# body that is too large, and silent connections that cannot keep a request out.
pair

STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' -H "Host: localhost.:$PORT" "$B/api/v1/ping")
BODY=$(cat "$T/reply")
expect "a foreign Host" "$STATUS $BODY" '403 {"error":"forbidden host"}'

STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' -X POST -H 'Origin: https://elsewhere.test' \
    -H 'Content-Type: application/json' --data '{"clientName":"x"}' "$B/api/v1/pair")
BODY=$(cat "$T/reply")
expect "a foreign Origin" "$STATUS $BODY" '403 {"error":"origin not allowed"}'

STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' -X POST -H "Origin: $O" -H "Authorization: BEARER $TOKEN" \
    -H 'Content-Type: application/json' --data '{"url":"http://pics.test:8080/p/a.jpg"}' "$B/api/v1/probe")
BODY=$(cat "$T/reply")
expect "the scheme BEARER" "$STATUS $BODY" '401 {"error":"not paired or invalid token"}'

# A raw request line the server does not speak.
exec {raw}<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET / HTTP/2\r\n\r\n' >&"$raw"
reply=$(timeout 20 cat <&"$raw" || true)
exec {raw}>&-
expect "an HTTP/2 request line" "$(head -n1 <<<"$reply" | tr -d '\r')" "HTTP/1.1 400 Bad Request"
[[ "$reply" == *'{"error":"bad request line"}'* ]] || fail_check "bad request line body: $reply"
ok "the bad request line is named"

# Content-Length of 64 MiB + 1 with only 1 MiB sent: the whole 413 reply still arrives.
head -c 1048576 /dev/zero >"$T/mib"
STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' --max-time 30 -X POST -H "Origin: $O" \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -H 'Content-Length: 67108865' \
    --data-binary @"$T/mib" "$B/api/v1/probe" || true)
BODY=$(cat "$T/reply")
expect "a body over 64 MiB" "$STATUS $BODY" '413 {"error":"request body too large"}'

# 32 connections that send nothing fill the handlers: a newcomer is answered the clean 503 while
# they are young, and takes the place of one once it has been silent past the server's hold (2 s),
# so sockets that only reconnect never close a real request unanswered.
held=()
for _ in $(seq 32); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$PORT"
    held+=("$fd")
done
sleep 0.5
STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' --max-time 1 "$B/api/v1/ping" || true)
BODY=$(cat "$T/reply")
expect "a ping beside 32 young silent sockets" "$STATUS $BODY" '503 {"error":"busy, try again"}'
sleep 2.5
STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' --max-time 1 "$B/api/v1/ping" || true)
BODY=$(cat "$T/reply")
for fd in "${held[@]}"; do
    exec {fd}>&-
done
expect "a ping beside 32 silent sockets" "$STATUS $BODY" '200 {"app":"zelvik-kesta"}'
