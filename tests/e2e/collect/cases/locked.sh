# The application lock reaches the companion: saves, bookmarks, reveals and new folders get the
# locked answer and a pairing start shows no code until the application is unlocked again.
pair
ok "paired"
ipc app_lock_enable '{"password":"pw","hint":""}'
ipc app_lock_now '{}'
ok "the application is locked"

add='{"items":[{"url":"http://pics.test:8080/p/a.jpg"}]}'
call POST /api/v1/items/add-from-urls "$add"
expect "a save while locked" "$STATUS $BODY" '409 {"error":"Zelvik Ateln is locked"}'
call POST /api/v1/items/add-bookmark '{"url":"https://example.org/while-locked"}'
expect "a bookmark while locked" "$STATUS $BODY" '409 {"error":"Zelvik Ateln is locked"}'
call POST /api/v1/items/reveal '{"ids":[1]}'
expect "a reveal while locked" "$STATUS $BODY" '409 {"error":"Zelvik Ateln is locked"}'
call POST /api/v1/folders '{"name":"while locked"}'
expect "a folder made while locked" "$STATUS $BODY" '409 {"error":"Zelvik Ateln is locked"}'

saved_token=$TOKEN
TOKEN=""
call POST /api/v1/pair '{"clientName":"while locked"}'
expect "a pairing start while locked is taken" "$STATUS" 200
if wait_event collect-pairing 3; then
    fail_check "a collect-pairing event while locked: $EVENT_DATA"
fi
ok "no collect-pairing event while locked"
TOKEN=$saved_token

ipc app_unlock '{"password":"pw"}'
call POST /api/v1/items/add-from-urls "$add"
expect "the same save once unlocked" "$STATUS $(jq -c .saved <<<"$BODY")" "200 1"
