# The download guard from the companion's side: documentation addresses are fetched, loopback and
# private ones never, whatever name or redirect leads there; retries and redirect limits.
pair

call POST /api/v1/probe '{"url":"http://192.0.2.10:8080/png-as-text"}'
expect "probe of a PNG sent as text" "$STATUS $BODY" '200 {"mime":"image/png","ok":true}'

for url in "http://127.0.0.1:8080/p/a.jpg" "http://evil.test:8080/p/a.jpg" \
    "http://192.0.2.10:8080/redirect-to?u=http://10.0.0.1/"; do
    call POST /api/v1/probe "{\"url\":\"$url\"}"
    expect "probe of $url is blocked" "$STATUS $(jq -c '{error, ok}' <<<"$BODY")" \
        '200 {"error":"blocked: local/private network address","ok":false}'
done
expect "the loopback server was never reached" "$(wc -c <"$T/loop.log")" 0

save() {
    call POST /api/v1/items/add-from-urls "{\"items\":[{\"url\":\"$1\"}]}"
}
save "http://mixed.test:8080/p/b.jpg"
expect "a name that also means loopback is saved through the public address" \
    "$STATUS $(jq -c .saved <<<"$BODY")" "200 1"
expect "the loopback server was still never reached" "$(wc -c <"$T/loop.log")" 0
grep -q ' GET /p/b.jpg' "$T/web.log" || fail_check "the public server did not serve b.jpg"
ok "the public server served b.jpg"

save "http://pics.test:8080/status/503?times=2"
expect "two 503 answers are retried" "$STATUS $(jq -c .saved <<<"$BODY")" "200 1"
save "http://pics.test:8080/status/503?times=3"
expect "three 503 answers fail" "$STATUS $(jq -c '.results[0].error' <<<"$BODY")" '200 "HTTP 503"'
save "http://pics.test:8080/redirect/6"
expect "six redirects are too many" "$STATUS $(jq -c '.results[0].error' <<<"$BODY")" '200 "too many redirects"'
