# shellcheck shell=bash
# The browser companion's side of a case, sourced by run.sh after the program is up. Needs T, PORT
# (the collection server), SERVE_PORT and UI_TOKEN (serve mode) and KESTA_COLLECT_EXTENSION_ID.
# `call` and `ipc` leave the reply in STATUS and BODY; checks print one line each and a failed one
# ends the case with the reply.

O="chrome-extension://$KESTA_COLLECT_EXTENSION_ID"
B="http://127.0.0.1:$PORT"
TOKEN=""
DL=""
LIBRARY="$XDG_DATA_HOME/com.zelvik.kesta/library.sqlite"
# Lines of $T/events already looked at by wait_event.
EVENTS_SEEN=0

ok() { echo "ok   $*"; }
fail_check() {
    echo "FAIL $1"
    [[ -n "${STATUS:-}${BODY:-}" ]] && echo "     last reply: ${STATUS:-} ${BODY:-}"
    exit 1
}
# expect WHAT ACTUAL WANTED
expect() {
    if [[ "$2" == "$3" ]]; then ok "$1"; else fail_check "$1: got [$2], wanted [$3]"; fi
}

# call METHOD PATH [BODY]: the companion's request, with its Origin and bearer token.
call() {
    local args=(-s -o "$T/reply" -w '%{http_code}' -X "$1" -H "Origin: $O" -H 'Content-Type: application/json')
    [[ -n "$TOKEN" ]] && args+=(-H "Authorization: Bearer $TOKEN")
    [[ $# -ge 3 ]] && args+=(--data-binary "$3")
    rm -f "$T/reply"
    STATUS=$(curl "${args[@]}" "$B$2" || true)
    BODY=$(cat "$T/reply" 2>/dev/null || true)
    echo "$1 $2 -> $STATUS $BODY" >>"$T/calls.log"
}

# ipc COMMAND [JSON]: a command of the application's own page.
ipc() {
    local json=${2-}
    [[ -n "$json" ]] || json='{}'
    rm -f "$T/reply"
    STATUS=$(curl -s -o "$T/reply" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
        --data-binary "$json" "http://127.0.0.1:$SERVE_PORT/s/$UI_TOKEN/ipc/$1" || true)
    BODY=$(cat "$T/reply" 2>/dev/null || true)
    echo "ipc $1 -> $STATUS $BODY" >>"$T/calls.log"
    [[ "$(jq -r .ok <<<"$BODY" 2>/dev/null)" == "true" ]] || fail_check "ipc $1 answered $BODY"
}

# The names of the events received so far, one a line.
event_names() { sed -n 's/^event: //p' "$T/events"; }

# wait_event NAME [SECONDS]: the next NAME event after those already waited for; its payload in
# EVENT_DATA. Fails when none comes in time (default 30 s).
wait_event() {
    local name=$1 within=${2:-30} i line n
    for ((i = 0; i < within * 10; i++)); do
        n=0
        while IFS= read -r line; do
            n=$((n + 1))
            ((n <= EVENTS_SEEN)) && continue
            if [[ "$line" == "event: $name" ]]; then
                # The data line may still be on its way.
                EVENT_DATA=$(sed -n "$((n + 1))s/^data: //p" "$T/events")
                [[ -n "$EVENT_DATA" ]] || break
                EVENTS_SEEN=$((n + 1))
                return 0
            fi
        done <"$T/events"
        sleep 0.1
    done
    return 1
}

# events_in_order NAME...: the names come in that order among the events received (others may lie
# between them).
events_in_order() {
    local want=("$@") at=0 name
    while IFS= read -r name; do
        ((at < ${#want[@]})) && [[ "$name" == "${want[$at]}" ]] && at=$((at + 1))
    done < <(event_names)
    ((at == ${#want[@]}))
}

# pair: starts a pairing, takes the code from the "collect-pairing" event and confirms it; the
# token is kept in TOKEN.
pair() {
    local id code
    TOKEN=""
    call POST /api/v1/pair '{"clientName":"e2e companion"}'
    [[ "$STATUS" == 200 ]] || fail_check "pairing start"
    id=$(jq -r .pairingId <<<"$BODY")
    wait_event collect-pairing || fail_check "no collect-pairing event"
    code=$(jq -r .code <<<"$EVENT_DATA")
    call POST /api/v1/pair/confirm "{\"pairingId\":\"$id\",\"code\":\"$code\"}"
    [[ "$STATUS" == 200 ]] || fail_check "pairing confirm"
    TOKEN=$(jq -r .token <<<"$BODY")
    [[ -n "$TOKEN" && "$TOKEN" != null ]] || fail_check "no token in the confirm"
}

# download_dir: DL is the download folder that collect_status shows.
download_dir() {
    ipc collect_status '{}'
    DL=$(jq -r '.value.downloadDir // empty' <<<"$BODY")
}

# db SQL: the library, read only.
db() { sqlite3 -readonly "$LIBRARY" "$1"; }
