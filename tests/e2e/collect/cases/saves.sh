# One picture that a request names more than once comes in once: the same address four times, or
# four addresses of equal bytes, give one saved item and file and three duplicates under the
# request's four workers. Twenty rounds of each, every round a picture of its own size.
pair
ok "paired"
for round in $(seq 1 20); do
    one="http://pics.test:8080/blob/$((20000 + round))"
    call POST /api/v1/items/add-from-urls "$(jq -nc --arg u "$one" '{items: [range(4) | {url: $u}]}')"
    expect "round $round, one address four times" "$STATUS $(jq -c '{saved, duplicates, failed}' <<<"$BODY")" \
        '200 {"saved":1,"duplicates":3,"failed":0}'
    expect "round $round, one item of that address" \
        "$(db "select count(*) from items where url = '$one'")" 1

    equal="http://pics.test:8080/blob/$((30000 + round))"
    call POST /api/v1/items/add-from-urls \
        "$(jq -nc --arg u "$equal" '{items: [range(4) as $i | {url: "\($u)?copy=\($i)"}]}')"
    expect "round $round, four addresses of equal bytes" \
        "$STATUS $(jq -c '{saved, duplicates, failed}' <<<"$BODY")" '200 {"saved":1,"duplicates":3,"failed":0}'
    expect "round $round, one item of those bytes" \
        "$(db "select count(*) from items where url like '$equal?copy=%'")" 1
done
download_dir
[[ -n "$DL" && -d "$DL" ]] || fail_check "no download folder in collect_status"
expect "one file per picture in the download folder" "$(find "$DL" -maxdepth 1 -type f | wc -l)" 40
expect "no partial file is left" "$(find "$DL" -name '*.part' | wc -l)" 0
