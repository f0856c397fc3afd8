#pragma once
// The library schema, version 8, and the chain of steps that builds it: every database, new or
// old, is brought to the current version by the same steps, so its columns come in one order.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::core {

inline constexpr std::int64_t kSchemaVersion = 8;

Result<std::int64_t, CoreError> user_version(Connection& conn);

// Runs every step from `from` (0 or below: all of them) to 8, each in its own transaction, then
// the statements of every opening. A failing step rolls back alone; earlier steps stay.
Result<void, CoreError> run_migrations(Connection& conn, std::int64_t from);

// Runs the steps from the file's current version up to `target` only (no opening statements):
// builds files of older versions for tests and tools.
Result<void, CoreError> migrate_until(Connection& conn, std::int64_t target);

// The statements that run at every opening, after the chain; each commits by itself.
Result<void, CoreError> run_open_statements(Connection& conn);

Result<bool, CoreError> items_has_column(Connection& conn, std::string_view column);
Result<bool, CoreError> comments_has_source(Connection& conn);

// Renames (old name, new name) that map legacy import columns of `table` onto this schema's names.
Result<std::vector<std::pair<std::string, std::string>>, CoreError> map_columns(Connection& conn,
                                                                                std::string_view table);
// The legacy prefix of the items table's import column (its old name without "_id"), if renamed.
Result<std::optional<std::string>, CoreError> items_columns(Connection& conn);

// Inside the transaction of step 6 to 7: gives legacy import columns this schema's names.
Result<void, CoreError> migrate_legacy_columns(Connection& conn);

// An SQL identifier in double quotes, inner double quotes doubled.
std::string quote_identifier(std::string_view name);

} // namespace kesta::core
