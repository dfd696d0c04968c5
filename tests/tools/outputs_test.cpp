// Nothing half-written: every program writes a regular file aside and renames it into place
// when whole, so that a full disk or a stop (SIGINT, SIGTERM, SIGHUP) leaves no temporary, no
// new output and an existing output as it was, with its mode.
#include "bsb.h"
#include "support/support.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

const std::string kChartpack = CHARTPACK_PATH;
const std::string kChartdump = CHARTDUMP_PATH;
const std::string kChartfix = CHARTFIX_PATH;
const std::string kCharttiles = CHARTTILES_PATH;
const std::string kExample = std::string(EXAMPLES_DIR) + "/example.kap";
const std::string kTemplate = std::string(EXAMPLES_DIR) + "/template.kap";
const std::string kImage = std::string(EXAMPLES_DIR) + "/example.ppm";

// What a folder holds besides `kept`: a temporary left behind, or an output that should not be.
std::vector<std::string> others(const std::string &folder, const std::vector<std::string> &kept) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(fs_path(folder))) {
        const std::string name = entry.path().filename().string();
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
            found.push_back(name);
        }
    }
    return found;
}

#ifndef _WIN32

struct Limits {
    long file_size = -1;  // RLIMIT_FSIZE, with SIGXFSZ ignored: a write past it fails with EFBIG
    mode_t umask = 022;
};

pid_t start(const std::string &program, const std::vector<std::string> &args, const std::string &err_path,
            const Limits &limits) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        umask(limits.umask);
        if (limits.file_size >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(limits.file_size), static_cast<rlim_t>(limits.file_size)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

#endif

// One program writing OUT: `O` in the arguments is OUT.
struct Writer {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    std::string out;  // its name in the test's folder
    bool folder = false;
};

void PrintTo(const Writer &w, std::ostream *os) { *os << w.name; }

std::vector<std::string> arguments(const Writer &w, const std::string &out) {
    std::vector<std::string> args;
    for (const std::string &a : w.args) {
        args.push_back(a == "O" ? out : a);
    }
    return args;
}

const Writer kWriters[] = {
    {"chartpack", kChartpack, {kTemplate, kImage, "O"}, "c.kap"},
    {"chartpack_no1", kChartpack, {kTemplate, kImage, "O"}, "c.NO1"},
    {"chartdump_png", kChartdump, {kExample, "O"}, "c.png"},
    {"chartdump_ppm", kChartdump, {kExample, "O"}, "c.ppm"},
    {"chartdump_tif", kChartdump, {kExample, "O"}, "c.tif"},
    {"chartfix", kChartfix, {kExample, "O"}, "c.kap"},
    {"charttiles_mbtiles", kCharttiles, {"--quiet", kExample, "O"}, "t.mbtiles"},
    {"charttiles_pmtiles", kCharttiles, {"--quiet", kExample, "O"}, "t.pmtiles"},
    {"charttiles_folder", kCharttiles, {"--quiet", kExample, "O"}, "t", true},
};

class FullDisk : public testing::TestWithParam<Writer> {};

// A write that fails part way (the file size limit: EFBIG, as a full disk gives ENOSPC):
// status 1, one message naming OUT, no temporary left; an existing OUT keeps its bytes and
// mode, and none is made where there was none.
TEST_P(FullDisk, LeavesNoPartOfTheOutput) {
    SKIP_ON_WINDOWS("no file size limit to fail a write with");
#ifndef _WIN32
    const Writer &w = GetParam();
    for (const bool existing : {false, true}) {
        const TempDir dir;
        const std::string out = dir.file(w.out);
        if (existing && w.folder) {
            std::filesystem::create_directory(fs_path(out));
            chmod(out.c_str(), 0700);
        } else if (existing) {
            write_file(out, "yesterday's output");
            chmod(out.c_str(), 0600);
        }
        const std::string err = dir.file("err.txt");
        const int status = wait_for(start(w.program, arguments(w, out), err, {2048, 022}));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << w.name << " status " << status;
        EXPECT_EQ(read_file(err), out + ": File too large\n") << w.name;
        EXPECT_EQ(others(dir.path(), {"err.txt", existing ? w.out : ""}), std::vector<std::string>{}) << w.name;
        if (w.folder && existing) {
            EXPECT_TRUE(std::filesystem::is_empty(fs_path(out))) << w.name;
            EXPECT_EQ(mode_of(out), 0700U) << w.name;
        } else if (existing) {
            EXPECT_EQ(read_file(out), "yesterday's output") << w.name;
            EXPECT_EQ(mode_of(out), 0600U) << w.name;
        }
    }
#endif
}

class Modes : public testing::TestWithParam<Writer> {};

// A new OUT has the mode a created file has (0666 less the umask; a folder 0777 less it); a
// replaced one keeps its own. Nothing else is left in the folder.
TEST_P(Modes, NewTakesTheUmaskReplacedKeepsItsMode) {
    SKIP_ON_WINDOWS("no Unix modes");
#ifndef _WIN32
    const Writer &w = GetParam();
    const TempDir dir;
    const std::string out = dir.file(w.out);
    const std::string err = dir.file("err.txt");
    int status = wait_for(start(w.program, arguments(w, out), err, {-1, 027}));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w.name << " " << read_file(err);
    EXPECT_EQ(mode_of(out), w.folder ? 0750U : 0640U) << w.name;
    if (w.folder) {
        std::filesystem::remove_all(fs_path(out));
        std::filesystem::create_directory(fs_path(out));
    }
    chmod(out.c_str(), w.folder ? 0700 : 0600);
    status = wait_for(start(w.program, arguments(w, out), err, {-1, 022}));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w.name << " " << read_file(err);
    EXPECT_EQ(mode_of(out), w.folder ? 0700U : 0600U) << w.name;
    EXPECT_EQ(others(dir.path(), {"err.txt", w.out}), std::vector<std::string>{}) << w.name;
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, FullDisk, testing::ValuesIn(kWriters), case_name<Writer>);
INSTANTIATE_TEST_SUITE_P(Programs, Modes, testing::ValuesIn(kWriters), case_name<Writer>);

#ifndef _WIN32

// A chart of one colour, wide and tall enough that its PNG takes seconds to make on one
// thread: its records are a few bytes each.
std::string huge_chart(const TempDir &dir) {
    constexpr int kSize = 30000;
    std::string header = "VER/3.0\r\nBSB/NA=Huge,NU=1,RA=" + std::to_string(kSize) + "," + std::to_string(kSize) +
                         ",DU=254\r\nRGB/1,10,20,30\r\nIFM/1\r\n";
    BSBImage image{};
    image.depth = 1;
    image.width = kSize;
    const std::vector<uint8_t> row(kSize, 1);
    std::vector<uint8_t> record(kSize + 5);
    std::vector<std::string> records;
    records.reserve(kSize);
    for (int32_t y = 0; y < kSize; ++y) {
        const int32_t length = bsb_compress_row(&image, y, row.data(), record.data());
        records.emplace_back(reinterpret_cast<const char *>(record.data()), static_cast<size_t>(length));
    }
    std::string path = dir.file("huge.kap");
    write_file(path, chart_bytes(header, 1, records));
    return path;
}

struct Stop {
    const char *name;
    int signal_number;
    bool every_writer;  // or the first alone: every signal goes the same way once caught
};

void PrintTo(const Stop &s, std::ostream *os) { *os << s.name; }

class Interrupted : public testing::TestWithParam<Stop> {};

// A stop in the middle of a run: the temporary goes, an existing OUT is as it was, a new one
// is not there, and the program ends by the signal, as the shell expects.
TEST_P(Interrupted, RemovesTheTemporaryAndEndsByTheSignal) {
    const Stop &s = GetParam();
    const TempDir dir;
    const std::string huge = s.every_writer ? huge_chart(dir) : std::string();  // chartdump's, made for it alone
    const Writer writers[] = {
        {"charttiles_mbtiles",
         kCharttiles,
         {"--quiet", "--threads", "2", "--zoom", "15-23", kExample, "O"},
         "t.mbtiles"},
        {"charttiles_folder", kCharttiles, {"--quiet", "--threads", "2", "--zoom", "15-23", kExample, "O"}, "t", true},
        {"charttiles_pmtiles",
         kCharttiles,
         {"--quiet", "--threads", "2", "--zoom", "15-23", kExample, "O"},
         "t.pmtiles"},
        {"chartdump_png", kChartdump, {"--threads", "1", huge, "O"}, "c.png"},
    };
    std::vector<std::string> kept = {"huge.kap", "err.txt"};  // and each existing OUT
    for (const Writer &w : writers) {
        if (!s.every_writer && &w != &writers[0]) {
            break;
        }
        for (const bool existing : {false, true}) {
            const std::string name = std::string(existing ? "old-" : "new-") + w.out;
            const std::string out = dir.file(name);
            if (existing) {
                kept.push_back(name);
            }
            if (existing && w.folder) {
                std::filesystem::create_directory(fs_path(out));
            } else if (existing) {
                write_file(out, "yesterday's output");
            }
            const pid_t pid = start(w.program, arguments(w, out), dir.file("err.txt"), {});
            // Once the temporary has something in it, the run is in the middle of its writes.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(90);  // a loaded machine, asan
            bool writing = false;
            while (!writing && std::chrono::steady_clock::now() < deadline) {
                for (const std::string &made : others(dir.path(), kept)) {
                    const auto path = fs_path(dir.file(made));
                    std::error_code gone;  // a file may go between the listing and the look
                    // any temporary: the PMTiles spool fills while the archive's stays empty
                    writing = writing ||
                              (std::filesystem::is_directory(path, gone) ? !std::filesystem::is_empty(path, gone)
                                                                         : std::filesystem::file_size(path, gone) > 0);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_TRUE(writing) << w.name;
            kill(pid, s.signal_number);
            const int status = wait_for(pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.signal_number)
                << w.name << " status " << status << " " << read_file(dir.file("err.txt"));
            EXPECT_EQ(others(dir.path(), kept), std::vector<std::string>{}) << w.name;
            if (existing && w.folder) {
                EXPECT_TRUE(std::filesystem::is_empty(fs_path(out))) << w.name;
            } else if (existing) {
                EXPECT_EQ(read_file(out), "yesterday's output") << w.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(Stop{"SIGINT", SIGINT, true}, Stop{"SIGTERM", SIGTERM, false},
                                         Stop{"SIGHUP", SIGHUP, false}),
                         case_name<Stop>);

#endif

// A link to an output: the file it names is replaced and the link stays a link. A folder
// named with a slash at its end, or as ".", is made in place of the empty folder.
TEST(Outputs, LinksAndFolderNamesAreFollowed) {
    SKIP_ON_WINDOWS("links and the current folder are Unix's here");
#ifndef _WIN32
    const TempDir dir;
    write_file(dir.file("real.png"), "yesterday's output");
    ASSERT_EQ(symlink("real.png", dir.file("link.png").c_str()), 0);
    ASSERT_EQ(run(kChartdump, {kExample, dir.file("link.png")}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(fs_path(dir.file("link.png"))));
    EXPECT_EQ(read_file(dir.file("real.png")).substr(1, 3), "PNG");
    std::filesystem::create_directory(fs_path(dir.file("tiles")));
    ASSERT_EQ(run(kCharttiles, {"--quiet", kExample, dir.file("tiles") + "/"}).status, 0);
    EXPECT_TRUE(file_exists(dir.file("tiles/index.html")));
    std::filesystem::create_directory(fs_path(dir.file("here")));
    ASSERT_EQ(
        run("/bin/sh", {"-c", "cd " + dir.file("here") + " && " + kCharttiles + " --quiet " + kExample + " ."}).status,
        0);
    EXPECT_TRUE(file_exists(dir.file("here/index.html")));
    EXPECT_EQ(others(dir.path(), {"real.png", "link.png", "tiles", "here"}), std::vector<std::string>{});
#endif
}

// Where OUT cannot be made, the message names OUT, never a temporary, the same for every
// program.
TEST(Outputs, MissingFolderIsNamedAsOut) {
    const TempDir dir;
    for (const Writer &w : kWriters) {
        const std::string out = dir.file("nodir/" + w.out);
        const RunResult r = run(w.program, arguments(w, out));
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_EQ(r.err, out + ": No such file or directory\n") << w.name;
    }
    EXPECT_EQ(others(dir.path(), {}), std::vector<std::string>{});
}

}  // namespace
