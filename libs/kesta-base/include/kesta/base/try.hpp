#pragma once
// Error forwarding for functions that answer a Result: the error of a failed step becomes the
// caller's answer unchanged.
#include "kesta/base/result.hpp"

#include <utility>

// Unwraps a Result into `var`, or returns its error from the enclosing function.
#define KESTA_TRY(var, expr)                                                                                 \
    auto var##_result_ = (expr);                                                                             \
    if (!var##_result_)                                                                                      \
        return ::kesta::fail(std::move(var##_result_).error());                                              \
    auto var = std::move(*var##_result_)

// Returns the error of a Result<void, E> from the enclosing function.
#define KESTA_CHECK(expr)                                                                                    \
    do {                                                                                                     \
        if (auto check_result_ = (expr); !check_result_)                                                     \
            return ::kesta::fail(std::move(check_result_).error());                                          \
    } while (0)
