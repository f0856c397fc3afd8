// The library's Dorsk settings and the move to a new service address.
#include "dorsk_access.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/url.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/dorsk/final.hpp"
#include "kesta/dorsk/store.hpp"

#include <array>

namespace kesta::core {

namespace {

// Three rows of the settings table hold the Dorsk settings as text; reading turns missing or
// unknown values into defaults, and writing stores all three in one transaction. A server move
// rewrites the address in the albums and in the stored setting together, after trailing slashes
// are cut so that both spellings of an address match.
constexpr std::string_view kDorskServerKey = "dorsk.server_url";
constexpr std::string_view kDorskPolicyKey = "dorsk.conflict_policy";
constexpr std::string_view kDorskApplyRatingKey = "dorsk.apply_rating";

// An empty optional means there is no row, which differs from a row holding an empty string.
Result<std::optional<std::string>, CoreError> dorsk_setting_value(Connection& conn, std::string_view key) {
    KESTA_TRY(st, conn.prepare_cached("SELECT value FROM settings WHERE key=?"));
    KESTA_CHECK(st.bind(1, key));
    KESTA_TRY(row, st.step());
    if (!row)
        return std::optional<std::string>{};
    KESTA_TRY(value, st.get_bytes(0));
    return std::optional<std::string>(std::move(value));
}

std::string_view move_rtrim_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// Every album of the library follows a move, so it must not be sent in the clear: https, or http
// only to this machine.
bool move_address_safe(std::string_view address) {
    if (address.starts_with("https://"))
        return true;
    if (!address.starts_with("http://"))
        return false;
    // The host is taken from the parsed address, because a prefix test on the text would also
    // accept a longer name that merely begins with "localhost".
    auto parsed = url::parse(address);
    if (!parsed || parsed->scheme() != "http" || !parsed->username().empty() || !parsed->password().empty())
        return false;
    const auto host = parsed->host();
    return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

} // namespace

Result<dorsk::DorskSettings, CoreError> dorsk::dorsk_settings(Library& lib) {
    return DorskAccess::read(lib, [](Connection& conn) -> Result<dorsk::DorskSettings, CoreError> {
        KESTA_TRY(server, dorsk_setting_value(conn, kDorskServerKey));
        KESTA_TRY(policy, dorsk_setting_value(conn, kDorskPolicyKey));
        KESTA_TRY(apply, dorsk_setting_value(conn, kDorskApplyRatingKey));
        dorsk::DorskSettings out;
        // An unset address is stored as an empty string, so an empty value reads back as unset.
        if (server && !server->empty())
            out.server_url = std::move(*server);
        // Any other stored text leaves the policy at the struct's default.
        if (policy == "client_wins")
            out.conflict_policy = "client_wins";
        // A missing row compares unequal to both texts, so ratings are applied unless the row says
        // "0" or "false".
        out.apply_rating = !(apply == "0" || apply == "false");
        return out;
    });
}

Result<void, CoreError> dorsk::set_dorsk_settings(Library& lib, const dorsk::DorskSettings& settings) {
    // The check comes before the transaction, so an unknown policy changes none of the three rows.
    if (settings.conflict_policy != "studio_wins" && settings.conflict_policy != "client_wins")
        return fail(
            CoreError::invalid_argument("unknown conflict policy " + debug_quoted(settings.conflict_policy)));
    // The views borrow from settings, which outlives the transaction below.
    const std::array<std::pair<std::string_view, std::string_view>, 3> rows = {{
        {kDorskServerKey,
         settings.server_url ? std::string_view(*settings.server_url) : std::string_view("")},
        {kDorskPolicyKey, settings.conflict_policy},
        {kDorskApplyRatingKey, settings.apply_rating ? "true" : "false"},
    }};
    return edit_transaction(lib, [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(st, tx.prepare_cached("INSERT INTO settings(key,value) VALUES(?,?) "
                                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
        for (const auto& [key, value] : rows) {
            // One statement serves all rows and has to be reset before it is bound again.
            st.reset();
            KESTA_CHECK(st.bind_all(key, value));
            KESTA_CHECK(st.run());
        }
        return {};
    });
}

// Returns how many albums moved. An empty new address, an empty old one or two equal ones give 0
// without a write, but a new address that is not empty must pass the address check first, even if
// it equals the old one.
Result<std::uint64_t, CoreError> dorsk::dorsk_move_server(Library& lib, std::string_view old_url,
                                                          std::string_view new_url) {
    const std::string_view from = move_rtrim_slashes(old_url);
    const std::string_view to = move_rtrim_slashes(new_url);
    if (to.empty())
        return std::uint64_t{0};
    if (!move_address_safe(to))
        return fail(CoreError::invalid_argument("server move to a non-https address " + debug_quoted(to)));
    if (from.empty() || from == to)
        return std::uint64_t{0};
    // Escaping makes a "%" or "_" in the old address match literally, and the "/" stops it from
    // matching a longer address with the same beginning. If the old address has 20 characters,
    // substr keeps the url from character 21, the slash. An album url outside the old address
    // stays as it is.
    const std::string pattern = dorsk_final::like_escape(from) + "/%";
    return edit_transaction(lib, [&](Connection& tx) -> Result<std::uint64_t, CoreError> {
        // Albums stored with a trailing slash lived on the same service and move too.
        KESTA_TRY(moved,
                  tx.execute("UPDATE dorsk_albums SET server_url=?1, "
                             "url=CASE WHEN url LIKE ?3 ESCAPE '\\' THEN ?1 || substr(url, length(?2) + 1) "
                             "ELSE url END WHERE rtrim(server_url, '/')=?2",
                             to, from, pattern));
        KESTA_CHECK(tx.execute("UPDATE settings SET value=?1 WHERE key='dorsk.server_url' "
                               "AND rtrim(value, '/')=?2",
                               to, from));
        // The settings row is not part of this count.
        return static_cast<std::uint64_t>(moved);
    });
}

} // namespace kesta::core
