// Helpers shared by the tests: scratch folders, files, hex vectors, chart assembly and
// running the built programs as processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Skips a test that has no counterpart on Windows, with the reason.
#define SKIP_ON_WINDOWS(reason)                             \
    do {                                                    \
        if (testing_support::kWindows) {                    \
            GTEST_SKIP() << "not on Windows: " << (reason); \
        }                                                   \
    } while (false)

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Skips a test that cannot run under AddressSanitizer, with the reason.
#define SKIP_UNDER_SANITIZER(reason)                                 \
    do {                                                             \
        if (testing_support::kSanitized) {                           \
            GTEST_SKIP() << "not under the sanitizer: " << (reason); \
        }                                                            \
    } while (false)

// Names a parameterised case after its `name` field.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case> &param_info) {
    return param_info.param.name;
}

// "01 34 1E 00" -> the four bytes.
std::string hex(std::string_view text);
std::vector<uint8_t> bytes_of(std::string_view text);

// A row of palette indices from runs of (count, index).
std::vector<uint8_t> runs(std::initializer_list<std::pair<int, int>> list);

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    [[nodiscard]] std::string file(std::string_view name) const;
    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Paths are UTF-8 on every system.
std::filesystem::path fs_path(const std::string &utf8);

void write_file(const std::string &path, std::string_view contents);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// A whole chart: header text, 0x1A 0x00 depth, the records back to back, the index table
// of their offsets and the index pointer.
std::string chart_bytes(std::string_view header, int depth, const std::vector<std::string> &records);

// The ".NO1" form of a chart: every byte + 9.
std::string shifted_no1(std::string_view plain);

// A binary PPM of the given RGB bytes.
std::string ppm_bytes(int width, int height, std::string_view rgb);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// An anonymous scratch file, removed when closed, for tests that need a stream: in the
// user's temporary folder on every system.
FILE *scratch_stream();

// Sets a variable of the environment that the programs run here inherit; "" removes it.
void set_environment(const char *name, const char *value);

// A program's text output with its line ends as on Unix: Windows ends lines with CR LF.
std::string text_of(const std::string &output);

// Runs a program with arguments; standard input from `stdin_path` (or /dev/null), standard
// output to `stdout_path` when one is given (`out` is then empty).
RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_path = "",
              const std::string &stdout_path = "");

// A path as the host's own tools name it (Linux's Python, sh and PROJ's cs2cs, which the
// Windows programs' tests run under wine too): under wine its Unix name, else the path itself.
std::string host_path(const std::string &path);

// A command line of the host's own tools, run by /bin/sh. Under wine, which starts a Unix
// program but cannot wait for it, its end is seen in a file it leaves (two minutes at most).
RunResult run_host_shell(const std::string &command);

}  // namespace testing_support
