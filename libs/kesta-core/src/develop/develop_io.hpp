#pragma once
// The two I/O failures of the develop module that carry no OS error number.
#include "kesta/core/error.hpp"

#include <string>

namespace kesta::core::develop {

enum class DevelopIoErrc {
    invalid_data = 1, // a file over its size cap
    write_zero,       // a write accepted no bytes
};

const std::error_category& develop_io_category();

inline IoError develop_io_error(DevelopIoErrc e, std::string detail = {}) {
    return IoError{std::error_code(static_cast<int>(e), develop_io_category()), std::move(detail)};
}

} // namespace kesta::core::develop
