/*
 * Runs the functions that choose and create the per-user folders against a controlled environment
 * and real temporary directories. EnvVar objects are scoped: an outer one points HOME at a
 * temporary folder for the whole test, while inner ones change a single XDG variable and undo it
 * before the next case. The folder tests then read permission bits back from disk through mode_of,
 * so they check what was really created and not only the returned path.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kesta::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    // A null `value` removes the variable, which is how the fallback cases are set up.
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the variable changes, since the pointer
        // from getenv may not survive setenv or unsetenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer and read again by the destructor, so the name must outlive the object;
    // string literals do.
    const char* name_;
    // Empty when the variable was not set, so the destructor can tell "unset" from "set to an
    // empty string".
    std::optional<std::string> old_;
};

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits: a directory with st_mode 040700 answers 0700. After a failed stat
    // the zeroed struct gives 0.
    return st.st_mode & 07777;
}

TEST(PlatformPaths, XdgVariablesAndHomeDefaults) {
    TempDir tmp;
    const std::string home = (tmp / "home").string();
    EnvVar h("HOME", home.c_str());
    struct Case {
        const char* var;
        Result<std::filesystem::path, std::error_code> (*fn)();
        const char* fallback;
    };
    for (const Case& c :
         {Case{"XDG_DATA_HOME", data_dir, ".local/share"}, Case{"XDG_CACHE_HOME", cache_dir, ".cache"},
          Case{"XDG_STATE_HOME", log_dir, ".local/state"}}) {
        SCOPED_TRACE(c.var);
        {
            EnvVar v(c.var, "/xdg/place");
            EXPECT_EQ(c.fn().value(), "/xdg/place/com.zelvik.kesta");
        }
        {
            EnvVar v(c.var, nullptr);
            EXPECT_EQ(c.fn().value(), std::filesystem::path(home) / c.fallback / "com.zelvik.kesta");
        }
        {
            // Relative values are invalid under the XDG rules and ignored.
            EnvVar v(c.var, "relative/dir");
            EXPECT_EQ(c.fn().value(), std::filesystem::path(home) / c.fallback / "com.zelvik.kesta");
        }
    }
    EnvVar v("XDG_CACHE_HOME", "/c");
    EXPECT_EQ(thumbs_dir().value(), "/c/com.zelvik.kesta/thumbs");
    EXPECT_EQ(large_dir().value(), "/c/com.zelvik.kesta/large");
}

TEST(PlatformPaths, EnsureCreatesPrivateFoldersAndNarrowsOpenOnes) {
    TempDir tmp;
    // The temporary path dies at the end of this line; that is enough, because setenv copies the
    // text.
    EnvVar c("XDG_CACHE_HOME", (tmp / "cache").c_str());
    auto dir = ensure_cache_dir();
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(mode_of(*dir), 0700u);
    EXPECT_EQ(mode_of(tmp / "cache"), 0700u); // a parent made here is private too

    // Widens the folder by hand, so the next call has to repair one that already exists; chmod,
    // unlike mkdir, is not subject to the umask.
    ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_dir(*dir));
    EXPECT_EQ(mode_of(*dir), 0700u);

    // A file where the folder should be is an error, not replaced.
    const auto file = tmp / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_EQ(ensure_private_dir(file).error(), std::make_error_code(std::errc::not_a_directory));
    EXPECT_FALSE(ensure_private_dir(file / "below"));
}

} // namespace
} // namespace kesta::platform

namespace kesta::platform {
namespace {

TEST(PlatformPaths, ExecutablePathIsThisProgramsFile) {
    auto self = executable_path();
    ASSERT_TRUE(self) << self.error().message();
    EXPECT_TRUE(self->is_absolute());
    EXPECT_TRUE(std::filesystem::is_regular_file(*self));
    // Tied to the name of the test binary: renaming that target means changing this string.
    EXPECT_EQ(self->filename(), "platform_tests");
}

} // namespace
} // namespace kesta::platform
