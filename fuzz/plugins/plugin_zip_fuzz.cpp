// Arbitrary bytes as a plug-in package: unpacking may refuse them with a plug-in error, never crash,
// and whatever it writes stays inside the staging folder.
#include "kesta/plugins/install.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
namespace plugin = kesta::plugin;

namespace {

// A private folder holding the package and, beside it, the staging folder.
const fs::path& work() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "kesta-fuzz-zip-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            std::abort();
        return fs::path(templ);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path package = work() / "package.zkplugin";
    const fs::path staging = work() / "staging";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging);
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto r = plugin::unpack_zip(package, size, staging);
    if (!r && r.error().kind == plugin::ErrorKind::NotFound)
        std::abort(); // unpacking has no not-found case
    // Only the package and the staging folder may be in the work folder.
    for (const auto& e : fs::directory_iterator(work()))
        if (e.path() != package && e.path() != staging)
            std::abort();
    for (const auto& e : fs::recursive_directory_iterator(staging))
        if (fs::is_symlink(e.symlink_status()))
            std::abort();
    return 0;
}
