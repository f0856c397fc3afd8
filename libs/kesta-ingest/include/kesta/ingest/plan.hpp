#pragma once
// The copy plan: before any byte moves, the destination path of every card file on every
// destination, the earlier copies that can be reused, the sidecars and the order of the jobs.
#include <map>
#include <string>
#include <vector>

#include <kesta/ingest/engine.hpp>

namespace kesta::ingest::engine {

// Never fails: a group for which no free name is found in 10,000 attempts gets no job. `taken`
// receives every claimed name and the listing of every destination folder the plan named.
// Reads only: one listing per folder, one lstat per candidate, one stat per recorded copy.
std::vector<Job> plan(const CardInfo& card, const RunOptions& options,
                      const std::map<std::string, store::FileRecord>& recorded, Taken& taken);

// The key a claimed path is known by in `taken`: its text, lower-cased with full Unicode rules
// (invalid UTF-8 replaced first).
std::string name_key(std::string_view path);

} // namespace kesta::ingest::engine
