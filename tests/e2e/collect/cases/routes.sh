# The companion's small routes: the status before any save, a bookmark with a downloaded cover and
# the same bookmark again, folders made and listed, a name with a tab, a reveal and its event, and a
# folder under a locked parent refused as unknown.
pair

call GET /api/v1/status
expect "the status before any save" "$STATUS $(jq -c '{downloadDirAuto, dorsk: has("downloadDirDorsk")}' <<<"$BODY")" \
    '200 {"downloadDirAuto":true,"dorsk":false}'

bookmark='{"url":"https://example.org/","cover":"http://pics.test:8080/p/c.jpg"}'
call POST /api/v1/items/add-bookmark "$bookmark"
expect "a bookmark with a cover" "$STATUS $(jq -c '{cover, duplicate, ok}' <<<"$BODY")" \
    '200 {"cover":true,"duplicate":false,"ok":true}'
id=$(jq -r .id <<<"$BODY")
bookmarks="$XDG_DATA_HOME/com.zelvik.kesta/bookmarks"
covers=$(find "$bookmarks" -path '*/.covers/*' -type f | wc -l)
expect "one cover file in a .covers folder" "$covers" 1
cover_dir=$(dirname "$(find "$bookmarks" -path '*/.covers/*' -type f)")
beside=$(find "$(dirname "$cover_dir")" -maxdepth 1 -type f | wc -l)
[[ "$beside" -ge 1 ]] || fail_check "no bookmark file beside the .covers folder"
ok "the cover lies beside the bookmark file"

call POST /api/v1/items/add-bookmark "$bookmark"
expect "the same bookmark again" "$STATUS $(jq -c '{duplicate, id}' <<<"$BODY")" "200 {\"duplicate\":true,\"id\":$id}"

call POST /api/v1/folders '{"name":"Từ trình duyệt"}'
expect "a folder made from the browser" "$STATUS $(jq -c '.folder | {name, parentId}' <<<"$BODY")" \
    '200 {"name":"Từ trình duyệt","parentId":null}'
folder=$(jq -r .folder.id <<<"$BODY")
call GET /api/v1/folders
expect "the new folder is listed" "$STATUS $(jq -c "[.folders[] | select(.id == $folder) | .name]" <<<"$BODY")" \
    '200 ["Từ trình duyệt"]'

call POST /api/v1/folders '{"name":"a\tb"}'
expect "a folder name with a tab" "$STATUS $BODY" \
    '400 {"error":"folder name is too long or has control characters"}'

call POST /api/v1/items/reveal "{\"ids\":[$id]}"
expect "a reveal" "$STATUS $BODY" '200 {"ok":true}'
wait_event collect-reveal || fail_check "no collect-reveal event"
ok "a collect-reveal event"

call POST /api/v1/folders '{"name":"Khoá"}'
locked=$(jq -r .folder.id <<<"$BODY")
ipc vfolder_lock_set "{\"id\":$locked,\"password\":\"pw\",\"hint\":\"\"}"
call POST /api/v1/folders "{\"name\":\"Bên trong\",\"parentId\":$locked}"
expect "a folder under a locked parent" "$STATUS $BODY" "400 {\"error\":\"not found: vfolder $locked\"}"
