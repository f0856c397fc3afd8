#pragma once
// The read-only commands that describe the library and single items: the sidebar counts, an
// item's detail record (which computes its dominant colours the first time), the camera facts of
// its file and the names of a font item. Also the one per-item read of file facts that the capture
// times of taken_dates share with get_meta.
#include "background/library_context.hpp"

#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/decode/meta.hpp"

#include <cstdint>
#include <string>

namespace kesta::app {

class CommandRouter;
class LibCtx;

// The lock check, the path from the context's item facts, then the file's headers. A locked item,
// a failed lock check and an unknown item all answer "không tìm thấy ảnh" (not_found); a file that
// cannot be read answers the decoder's display text.
Result<decode::Meta, Failure> item_file_meta(const LibCtx& ctx, std::int64_t id);

// Registers sidebar_counts, item_detail, get_meta and font_info.
Result<void, std::string> register_item_info_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
