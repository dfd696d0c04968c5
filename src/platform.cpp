/*
 * Turns a path into a stream that can seek, and reads files by position through POSIX calls.
 * open_seekable sorts its input with is_regular and hands back the opened file itself or the
 * temporary copy that copy_to_tmpfile makes. read_at goes to the descriptor beneath the stream, so
 * it shares no position with seek and tell.
 */
#include "platform.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace bsb_platform {

namespace {

// Only a regular file can be sought and read again.
bool is_regular(FILE *fp, bool &is_directory) {
    struct stat st {};
    // When fstat fails the file counts as neither regular nor a directory, so open_seekable tries
    // to copy it.
    if (fstat(fileno(fp), &st) != 0) {
        is_directory = false;
        return false;
    }
    is_directory = S_ISDIR(st.st_mode);
    return S_ISREG(st.st_mode);
}

}  // namespace

FILE *copy_to_tmpfile(FILE *src, int shift) {
    FILE *tmp = std::tmpfile();
    if (tmp == nullptr) {
        return nullptr;
    }
    unsigned char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, src)) > 0) {
        if (shift != 0) {
            for (size_t i = 0; i < n; ++i) {
                // The cast wraps modulo 256: byte 3 with shift 9 gives -6, stored as 250.
                block[i] = static_cast<unsigned char>(block[i] - shift);
            }
        }
        if (std::fwrite(block, 1, n, tmp) != n) {
            std::fclose(tmp);
            return nullptr;
        }
    }
    // Flushing here brings out a late write error, such as a full disk, and lets read_at see the
    // bytes.
    if (std::fflush(tmp) != 0 || std::fseek(tmp, 0, SEEK_SET) != 0) {
        std::fclose(tmp);
        return nullptr;
    }
    return tmp;
}

FILE *open_seekable(const char *path, int shift, const char **failed) {
    *failed = path;
    FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    bool is_directory = false;
    if (is_regular(fp, is_directory) && shift == 0) {
        return fp;
    }
    if (is_directory) {
        std::fclose(fp);
        errno = EISDIR;
        return nullptr;
    }
    FILE *copy = copy_to_tmpfile(fp, shift);
    // fclose may change errno, so the copy's error is kept across it.
    const int saved = errno;
    std::fclose(fp);
    if (copy == nullptr) {
        *failed = "tmpfile()";
        errno = saved;
    }
    return copy;
}

size_t read_at(FILE *fp, int64_t offset, void *data, size_t size) {
    auto *bytes = static_cast<unsigned char *>(data);
    size_t got = 0;
    while (got < size) {
        // pread may return fewer bytes than asked, so each pass continues at offset + got.
        const ssize_t n =
            pread(fileno(fp), bytes + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

int64_t file_size(FILE *fp) {
    struct stat st {};
    return fstat(fileno(fp), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int seek(FILE *fp, int64_t offset, int whence) { return fseeko(fp, static_cast<off_t>(offset), whence); }

int64_t tell(FILE *fp) { return static_cast<int64_t>(ftello(fp)); }

}  // namespace bsb_platform
