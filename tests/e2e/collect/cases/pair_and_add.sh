# Ping, pairing and one saved picture: the token file, the details the library stores, the saved
# bytes, the events of the first save, and the same address again as a duplicate.
call GET /api/v1/ping
expect "ping" "$STATUS $BODY" '200 {"app":"zelvik-kesta"}'

pair
ok "paired"
tokens="$XDG_DATA_HOME/com.zelvik.kesta/collect-tokens.json"
expect "the token file is private" "$(stat -c %a "$tokens")" 600
expect "the token file holds only hashes" "$(grep -cF -e "$TOKEN" "$tokens" || true)" 0

item='{"url":"http://pics.test:8080/p/a.jpg","tags":["web"],"note":"seen","pageUrl":"http://pics.test:8080/page","rating":4}'
call POST /api/v1/items/add-from-urls "{\"items\":[$item]}"
expect "the first save" "$STATUS $(jq -c '{saved, duplicates}' <<<"$BODY")" '200 {"saved":1,"duplicates":0}'
expect "the stored address, note and rating" \
    "$(db "select url || '|' || note || '|' || rating from items order by id desc limit 1")" \
    "http://pics.test:8080/p/a.jpg|seen
http://pics.test:8080/page|4"

download_dir
[[ -n "$DL" && -d "$DL" ]] || fail_check "no download folder in collect_status"
files=$(find "$DL" -maxdepth 1 -type f | wc -l)
expect "one file in the download folder" "$files" 1
cmp -s "$(find "$DL" -maxdepth 1 -type f)" "$T/web/a.jpg" || fail_check "the saved file differs from the served one"
ok "the saved file equals the served bytes"
expect "no partial file is left" "$(find "$DL" -name '*.part' | wc -l)" 0

wait_event collect-batch || fail_check "no collect-batch event"
events_in_order library-changed collect-dir-auto library-changed collect-added collect-batch ||
    fail_check "events of the first save: $(event_names | tr '\n' ' ')"
ok "the first save's events in order"

call POST /api/v1/items/add-from-urls "{\"items\":[$item]}"
expect "the same address again" "$STATUS $(jq -c '{saved, duplicates}' <<<"$BODY")" '200 {"saved":0,"duplicates":1}'
expect "the download folder keeps one file" "$(find "$DL" -maxdepth 1 -type f | wc -l)" 1
