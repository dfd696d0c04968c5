// What the library and the programs need from the system beyond standard C streams:
// seekable input from any kind of file, directories told apart, 64-bit positions.
// Private to this project; not installed.
#pragma once

#include <cstdint>
#include <cstdio>

namespace bsb_platform {

// Opens `path` for binary reading as a stream that can be sought and read twice.
// A directory fails with errno EISDIR. A pipe, FIFO, socket or device is copied to an
// anonymous temporary file first, and so is every file when `shift` is not 0: each byte
// is then stored as (byte - shift) mod 256. Returns null with errno set; `failed` then
// names what failed: `path` or "tmpfile()".
FILE *open_seekable(const char *path, int shift, const char **failed);

// Copies the rest of `src` to an anonymous temporary file, each byte less `shift`, and
// rewinds it. Returns null with errno set when the temporary file cannot be written.
FILE *copy_to_tmpfile(FILE *src, int shift);

// Reads up to `size` bytes at `offset` of the stream's file without moving the stream;
// several threads may read one file at once. Returns the bytes read, 0 at the end or on an
// error. What the stream wrote must have been flushed.
size_t read_at(FILE *fp, int64_t offset, void *data, size_t size);

// The length of the stream's file, -1 when it cannot be told.
int64_t file_size(FILE *fp);

// 64-bit stream positions on every host.
int seek(FILE *fp, int64_t offset, int whence);
int64_t tell(FILE *fp);

}  // namespace bsb_platform
