/*
 * Makes byte strings, chart and PPM images and files for tests, and runs a program as a child
 * process with its output collected. Text in hex becomes bytes, and a header, encoded records and
 * an offset table are joined into a chart. A TempDir owns a new folder for as long as it lives;
 * run() keeps one for captured output and reads it back before the folder goes.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::string hex(std::string_view text) {
    std::string out;
    std::istringstream in{std::string(text)};
    std::string pair;
    while (in >> pair) {
        // A piece that does not start with a hex number makes stoi throw, which fails the test at
        // once.
        out.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    }
    return out;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    const std::string s = hex(text);
    return {s.begin(), s.end()};
}

std::vector<uint8_t> runs(std::initializer_list<std::pair<int, int>> list) {
    std::vector<uint8_t> row;
    for (auto [count, index] : list) {
        // {3, 5}, {2, 0} gives 5 5 5 0 0. A count must not be negative, as it is converted to an
        // unsigned size.
        row.insert(row.end(), static_cast<size_t>(count), static_cast<uint8_t>(index));
    }
    return row;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bsbtest.XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` must be a writable string and holds the real
    // name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void write_file(const std::string &path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

namespace {
void append_be32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFFU));
    }
}
}  // namespace

std::string chart_bytes(std::string_view header, int depth, const std::vector<std::string> &records) {
    std::string out(header);
    out += '\x1A';
    out += '\0';
    out += static_cast<char>(depth);
    std::vector<uint32_t> offsets;
    for (const auto &r : records) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out += r;
    }
    // The table's own position comes last, after the records' offsets, all counted from the file's
    // start. With a 10-byte header and records of 5 and 6 bytes, the numbers are 13, 18 and 24.
    const auto table = static_cast<uint32_t>(out.size());
    for (uint32_t o : offsets) {
        append_be32(out, o);
    }
    append_be32(out, table);
    return out;
}

std::string shifted_no1(std::string_view plain) {
    std::string out(plain);
    for (char &c : out) {
        // Wraps modulo 256: 'B' (0x42) becomes 'K' (0x4B) and 0xFA becomes 0x03.
        c = static_cast<char>(static_cast<unsigned char>(c) + 9U);
    }
    return out;
}

std::string ppm_bytes(int width, int height, std::string_view rgb) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + std::string(rgb);
}

RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_path,
              const std::string &stdout_path) {
    const TempDir io;
    const std::string out_path = stdout_path.empty() ? io.file("stdout") : stdout_path;
    const std::string err_path = io.file("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        // execv wants non-const pointers; they refer to the caller's strings, which outlive the
        // call, and the list must end with a null pointer.
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which exit would run and flush a second time.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    // A child killed by a signal reports 128 plus its number, so signal 11 gives 139.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = stdout_path.empty() ? read_file(out_path) : "";
    r.err = read_file(err_path);
    return r;
}

}  // namespace testing_support
