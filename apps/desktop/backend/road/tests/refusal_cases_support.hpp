#pragma once
// What the refusal-code tests share: a refusal checked beside its unchanged text, the family that
// sent it by the road's own table, and the ledger of which families send which code. Each feature's
// tests offer the refusals of its own commands; the test above the features gathers them all, so
// the whole table is checked at once.
#include "road/commands_table.hpp"
#include "road/refusal.hpp"
#include "road/responder.hpp"

#include "kesta/base/json.hpp"

#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::app::testing::refusals {

// A library key no library has: a command bound to it finds its library switched.
inline const std::string kOtherLib = R"("lib":"0000000000000000")";

inline std::string path_json(const std::filesystem::path& p) {
    return json::to_json(json::Value(p.string())).value();
}

// The family of a command, by the road's own table.
inline std::string family_of(std::string_view command) {
    auto row = find_command(command);
    return row ? std::string(owner_name(commands[*row].owner)) : std::string("<unknown>");
}

inline void expect_refusal(const Reply& r, std::string_view command, Code code, const std::string& text) {
    SCOPED_TRACE(std::string(command));
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.body.as_string()) << json::to_json(r.body).value();
    EXPECT_EQ(*r.body.as_string(), text) << "the text stays as it was";
    ASSERT_TRUE(r.code.has_value()) << "no code beside " << text;
    EXPECT_EQ(code_name(*r.code), code_name(code));
}

// An environment variable set for a scope, then put back.
class EnvFor {
public:
    EnvFor(std::string name, const std::filesystem::path& value) : name_(std::move(name)) {
        if (const char* was = std::getenv(name_.c_str()))
            saved_ = was;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~EnvFor() {
        if (saved_)
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvFor(const EnvFor&) = delete;
    EnvFor& operator=(const EnvFor&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// One refusal: a command of its family driven into it with these arguments, and the text it keeps.
struct RefusalCase {
    Code code{};
    std::string command{};
    std::string args{};
    std::string text{};
};

// Which families send which code, by the code's name.
using SentCodes = std::map<std::string_view, std::set<std::string>>;

// `codes` as sent by the family of `command`.
inline void note_sent(SentCodes& sent, std::string_view command,
                      std::initializer_list<std::string_view> codes) {
    for (auto code : codes)
        sent[code].insert(family_of(command));
}

// Each case in turn on `road`, noted as sent by its command's family.
inline void expect_refusals(Road& road, std::span<const RefusalCase> cases, SentCodes& sent) {
    for (const auto& c : cases) {
        expect_refusal(road.call(c.command, c.args), c.command, c.code, c.text);
        sent[code_name(c.code)].insert(family_of(c.command));
    }
}

} // namespace kesta::app::testing::refusals
