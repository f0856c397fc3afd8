#pragma once
// One command family on a fresh router over a bare application, on which a test declares that
// family alone, and the checks of what it registered: exactly the table's rows of its family, each
// with its contract (expect_family); or, for the families that still list their rows apart from
// the table, exactly the listed commands with the arm and `lib` check the list gives (expect_rows).
#include "road/commands_table.hpp"
#include "road/router.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <set>
#include <string_view>

namespace kesta::app::testing {

inline constexpr bool TakesLib = true, NoLib = false;

struct FamilyRow {
    std::string_view name;
    Arm arm = Arm::Async;
    bool takes_lib = false;
};

class FamilyRoad {
public:
    // Whatever is declared before the family is left out of its checks.
    FamilyRoad() {
        for (std::size_t i = 0; i < command_count; ++i)
            built_in_[i] = router.registered(commands[i].name);
    }

    // Expects the commands registered since construction to be exactly the table's rows of
    // `owner`, each with a contract.
    void expect_family(Owner owner) const {
        std::size_t rows = 0;
        for (std::size_t i = 0; i < command_count; ++i) {
            if (built_in_[i])
                continue;
            const bool wanted = commands[i].owner == owner;
            rows += wanted;
            EXPECT_EQ(router.registered(commands[i].name), wanted)
                << commands[i].name << (wanted ? " is not registered" : " is registered too");
            if (wanted) {
                EXPECT_TRUE(router.contract(i)) << commands[i].name << " has no contract";
            }
        }
        EXPECT_GT(rows, 0u) << owner_name(owner) << " has no row in the table";
    }

    // Expects the commands registered since construction to be exactly `rows`, and the table to
    // give each the listed arm and `lib` check.
    void expect_rows(std::initializer_list<FamilyRow> rows) const {
        std::set<std::string_view> listed;
        for (const auto& r : rows) {
            EXPECT_TRUE(listed.insert(r.name).second) << r.name << " is listed twice";
            const auto i = find_command(r.name);
            if (!i) {
                ADD_FAILURE() << r.name << " is not in the table";
                continue;
            }
            EXPECT_EQ(commands[*i].arm == Arm::Sync, r.arm == Arm::Sync) << r.name << ": arm";
            EXPECT_EQ(commands[*i].takes_lib, r.takes_lib) << r.name << ": lib check";
        }
        for (std::size_t i = 0; i < command_count; ++i) {
            if (built_in_[i])
                continue;
            const bool wanted = listed.contains(commands[i].name);
            EXPECT_EQ(router.registered(commands[i].name), wanted)
                << commands[i].name << (wanted ? " is not registered" : " is registered too");
        }
    }

    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool{{.max_threads = 1, .keep_alive = std::chrono::seconds(1), .thread_name = "t-blocking"}};
    CommandRouter router{app, pool};

private:
    std::array<bool, command_count> built_in_{};
};

} // namespace kesta::app::testing
