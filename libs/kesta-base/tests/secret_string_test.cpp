#include "kesta/base/secret_string.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

TEST(SecretString, WipeZeroesTheWholeBuffer) {
    // Grown and shrunk: bytes beyond the size are still in the allocation.
    std::string s(100, 'k');
    s.resize(10);
    const char* data = s.data();
    const std::size_t capacity = s.capacity();
    kesta::secure_wipe(s);
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(s.data(), data); // clear() keeps the allocation, so it can be read back
    EXPECT_TRUE(std::all_of(data, data + capacity, [](char c) { return c == 0; }));
}

TEST(SecretString, CopiesMovesAndAssignsKeepOneOwnerOfEachSecret) {
    kesta::SecretString a("token-1234567890-long-enough-for-the-heap");
    kesta::SecretString copy = a;
    EXPECT_EQ(copy.view(), a.view());
    kesta::SecretString moved = std::move(a);
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): the source is emptied on purpose
    EXPECT_EQ(moved.view(), copy.view());
    moved.assign("short");
    EXPECT_EQ(moved.view(), "short");
    kesta::SecretString small("abc");
    copy = std::move(small);
    EXPECT_EQ(copy.view(), "abc");
    EXPECT_TRUE(small.empty()); // NOLINT(bugprone-use-after-move)
    kesta::SecretString bytes(std::string_view("\0\xff", 2));
    EXPECT_EQ(bytes.size(), 2u);
}

} // namespace
