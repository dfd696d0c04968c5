// Outputs written aside and the stops that remove them: an output that is a regular file (or
// a path where nothing is yet) is written under a temporary name in its own folder and renamed
// over its place when whole; a folder of tiles likewise. A signal that ends the program
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGABRT), or Ctrl-C, Ctrl-Break or a
// closed console on Windows, first removes every temporary that is being written.
// Private to this project; not installed.
#pragma once

#include <cstdio>
#include <string>

namespace bsb_platform {

// Whether `path` is written aside: a regular file, a link to one, or a path where nothing
// is. A device, FIFO, socket or folder is written directly, as it always was, and so is a
// name of the system's for what is open already (/dev/stdout, /proc/self/fd/N).
bool writes_aside(const char *path);

// Where an output written aside ends: `path` without trailing slashes, a link followed to
// the file it names (so that the link stays a link), an existing folder by its full path.
std::string aside_target(const char *path);

// Creates and opens for binary writing a new file beside `target`, named ".NAME.XXXXXX" in the
// same folder, with the mode a created file gets (0666 less the umask) or, when `target` is
// an existing file, that file's mode; an existing file that may not be written is refused
// (EACCES), as opening it would be. Its name goes to `temporary`, and it is put among the
// temporaries a stop removes (`place`, -1 when its name is too long to be kept: it is then
// removed on failures alone). Null with errno set.
FILE *create_aside_file(const std::string &target, std::string &temporary, int &place);

// Makes a new folder beside `target` in the same way (0777 less the umask, or the mode of
// an existing empty folder `target`). A folder must be written by the thread that made it:
// on Linux a stop is handled on that thread, so that nothing is added to the folder after it
// has been removed. False with errno set.
bool make_aside_folder(const std::string &target, std::string &temporary, int &place);

// Renames a whole temporary over its target (a file over a file, a folder over an empty
// folder or nothing) and takes it off the stop's list. False with errno set.
bool commit_aside(const std::string &temporary, const std::string &target, bool folder, int place);

// Removes a temporary file, or a folder with everything in it, and takes it off the list.
void remove_aside(const std::string &temporary, bool folder, int place);

// Held around each file or folder added to a watched folder: on Windows, where the console's stop is handled on a
// thread of its own, the stop waits until the file is whole before it removes the folder. Nothing on Linux.
struct WriteInProgress {
    WriteInProgress();
    ~WriteInProgress();  // NOLINT(performance-trivially-destructible): on Windows it releases a lock
    WriteInProgress(const WriteInProgress &) = delete;
    WriteInProgress &operator=(const WriteInProgress &) = delete;
};

// On Windows, true once a stop has come that could not remove a temporary itself (an MBTiles
// file that SQLite holds open): the writer then unwinds, which removes it, and calls
// end_as_stopped. Always false on Linux, where the handler removes everything itself.
bool stop_requested();

// Ends the program as the stop would have: on Windows with STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_as_stopped();

}  // namespace bsb_platform
