// What differs between the systems the library and the programs run on, and nothing else:
// byte reads without the stream lock, binary standard streams, 64-bit positions, reads at a
// position, temporary files that vanish on close, file names as UTF-8, the directory test.
// Private to this project; not installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace bsb_platform {

// One byte of a stream that one thread reads, without taking the stream's lock.
inline int read_byte(FILE *fp) {
#ifdef _WIN32
    return _getc_nolock(fp);
#else
    return getc_unlocked(fp);
#endif
}

// On Windows the command line as UTF-8, in place of the system code page's; elsewhere it
// stays as it is. Call first thing in main.
void utf8_arguments(int &argc, char **&argv);

// Opens a file named in UTF-8, as std::fopen does.
FILE *open_file(const char *path, const char *mode);

// Standard input or output for bytes: no line ends translated.
void binary_stream(FILE *fp);

// An anonymous temporary file, open for reading and writing, in the user's temporary folder
// (TMPDIR, else /tmp; on Windows the system's, from TMP or TEMP), removed when it is closed or
// the program ends by any means. Null with errno set when it cannot be made.
FILE *temporary_file();

// Opens `path` for binary reading as a stream that can be sought and read twice.
// A directory fails with errno EISDIR. A pipe, FIFO, socket or device is copied to an
// anonymous temporary file first, and so is every file when `shift` is not 0: each byte
// is then stored as (byte - shift) mod 256. Returns null with errno set; `failed` then
// names what failed: `path` or "tmpfile()".
FILE *open_seekable(const char *path, int shift, const char **failed);

// Copies the rest of `src` to an anonymous temporary file, each byte less `shift`, and
// rewinds it. Returns null with errno set when the temporary file cannot be written.
FILE *copy_to_tmpfile(FILE *src, int shift);

// Reads up to `size` bytes at `offset` of the stream's file, for one of several threads that
// read one file at once. Returns the bytes read, 0 at the end or on an error. What the stream
// wrote must have been flushed; the stream's own position is not to be relied on afterwards
// until it is sought.
size_t read_at(FILE *fp, int64_t offset, void *data, size_t size);

// Writes `size` bytes at `offset` of the stream's file, for one of several threads that
// write one file at once, never through the stream's buffer. Returns the bytes written:
// fewer on an error (a full disk).
size_t write_at(FILE *fp, int64_t offset, const void *data, size_t size);

// The length of the stream's file, -1 when it cannot be told.
int64_t file_size(FILE *fp);

// 64-bit stream positions on every host.
int seek(FILE *fp, int64_t offset, int whence);
int64_t tell(FILE *fp);

// Whether two paths in UTF-8 name the same file. Neither may be "-".
bool same_file(const char *a, const char *b);

// What a path names, for an output folder.
enum class PathKind { kMissing, kEmptyDirectory, kDirectory, kOther };
PathKind path_kind(const char *path);

// Makes a folder (its parent must exist); true when it is there afterwards. errno set else.
bool make_directory(const char *path);

// Renames `from` over `to`, replacing it; false with errno set on failure.
bool replace_file(const char *from, const char *to);

// Removes a file; false with errno set when it cannot (or is not there).
bool remove_file(const char *path);

// Whether the stream is a terminal (for a progress line).
bool is_terminal(FILE *fp);

// What separates a path's folders: '/' and, on Windows, '\' too ('\' is a file name's
// letter elsewhere).
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "/\\";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

// Standard error sent to `to` (for a library's reports, given back under another name): the
// descriptor to restore it from, or -1 when it could not be diverted (it is then as it was).
int divert_standard_error(FILE *to);

// Standard error back where it was before divert_standard_error gave `saved`.
void restore_standard_error(int saved);

}  // namespace bsb_platform
