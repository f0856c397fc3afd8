/*
 * Fills in a name template, creates the file, then sets its mode, handing back the open descriptor
 * with the path.
 */
#include "temp_files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kesta::core {

Result<TempFile, IoError> create_temp(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix, const std::function<int(char*, int)>& make) {
    std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).native();
    // mkostemps overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int suffix_len = static_cast<int>(suffix.size());
    UniqueFd fd(make ? make(name.data(), suffix_len) : ::mkostemps(name.data(), suffix_len, O_CLOEXEC));
    if (!fd)
        return fail(IoError::last_os());
    TempFile t{std::move(fd), std::filesystem::path(name.data())};
    // mkostemps creates the file as 0600; with a umask of 022 this makes it 0644.
    if (::fchmod(t.fd.get(), 0666 & ~process_umask()) != 0) {
        // Saved first, since closing and unlinking can change errno.
        const IoError err = IoError::last_os();
        t.fd.reset();
        ::unlink(t.path.c_str());
        return fail(err);
    }
    return t;
}

} // namespace kesta::core
