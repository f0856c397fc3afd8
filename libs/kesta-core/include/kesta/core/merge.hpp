#pragma once
// Rules shared by the code that takes paths from another library file or from the library's own
// rows before it touches the disk.
#include <string_view>

namespace kesta::core::merge {

// False for a relative path that could leave its folder: empty, starting with "/" or "\", a drive
// prefix ("C:" alone or followed by a separator), or any ".." component ("/" and "\" both
// separate). Empty and "." components are allowed.
bool is_safe_rel_path(std::string_view rel);

} // namespace kesta::core::merge
