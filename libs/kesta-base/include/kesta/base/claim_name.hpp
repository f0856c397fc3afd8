#pragma once
// Gives a finished temporary file a final name without ever replacing a file: a hard link, else a
// rename that refuses an existing target, else (file systems that refuse that flag too) an
// exclusive create of the name with a copy of the bytes. A taken name moves on to the next
// candidate. Every copy or download into the user's folders publishes through it.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kesta {

// The two calls that claim a name, as link(2) and renameat2(2) with RENAME_NOREPLACE answer them
// (0, or -1 with errno set). Replaceable so tests reach the paths of file systems without hard
// links or without the no-replace flag.
struct ClaimOps {
    std::function<int(const char* from, const char* to)> link;
    std::function<int(const char* from, const char* to)> rename_noreplace;
    static const ClaimOps& system();
};

// The k-th name to try (k counts from 1); nullopt when there are no more.
using CandidateFn = std::function<std::optional<std::filesystem::path>(int k)>;

inline constexpr int kMaxNumberedNames = 9999;

// "a (2).jpg" for the second candidate of "a.jpg"; "a (2)" when the name has no "." after its
// first character; the name itself for k = 1.
std::string numbered_name(std::string_view name, int k);

// Candidates `folder`/numbered_name(name, k) for k = 1 … kMaxNumberedNames.
CandidateFn numbered_candidates(std::filesystem::path folder, std::string name);

// Places the flushed, closed temporary `tmp` under the first free candidate and answers that
// path; `tmp` no longer exists afterwards. EEXIST when every candidate is taken; any other
// failure is the call's own error, and `tmp` is then left for the caller to remove.
Result<std::filesystem::path, std::error_code> claim_free_name(const std::filesystem::path& tmp,
                                                               const CandidateFn& candidate,
                                                               const ClaimOps& ops = ClaimOps::system());

} // namespace kesta
