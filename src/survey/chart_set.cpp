/*
 * Turns the names a user gives into the charts to open, and opens one with the library's messages
 * put under its path. charts_named passes an ordinary name through and hands a .bsb name to
 * read_chart_set, which checks the file names in the set's panel records and resolves them to
 * paths in the set's folder. The first name refused or not found ends the whole expansion through
 * fail. open_chart_named diverts standard error to a temporary file while open_chart runs, then
 * prints what was caught.
 */
#include "survey/chart_set.h"

#include "bsb/header_text.h"
#include "common/cli.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

std::string lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    // The slash is kept so that folder + name makes a path: "charts/A.BSB" gives "charts/", and
    // "A.BSB" gives an empty folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file beside the set, its name in any case; empty when there is none.
std::string file_beside(const std::string &folder, const std::string &name) {
    std::string exact = folder + name;
    // The exact spelling wins where two files differ only in case, and saves reading the folder.
    if (bsb_platform::path_kind(exact.c_str()) == bsb_platform::PathKind::kOther) {
        return exact;
    }
    std::error_code error;
    // An empty folder is searched as ".", but the path returned is built from folder itself, so it
    // gains no "./".
    const std::filesystem::path where(folder.empty() ? "." : folder);
    // With the error_code forms, a folder that cannot be read ends the loop and gives an empty
    // string, not an exception.
    for (std::filesystem::directory_iterator it(where, error), end; !error && it != end; it.increment(error)) {
        const std::string found = it->path().filename().string();
        if (lower(found) == lower(name) && it->is_regular_file(error)) {
            return folder + found;
        }
    }
    return "";
}

// Whether a panel's FN= is a file's name alone: no folder of any host's ('/', '\\', a drive's
// ':'), nor "." or "..", so that a set opens nothing outside its own folder; and no control
// byte, which no file name has (a NUL would end the name the system is given).
bool is_bare_file_name(const std::string &name) {
    const bool control =
        std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return !control && name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..";
}

// A name for a message: its control bytes as '?'.
std::string printable(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return name;
}

// A panel's record: K and two digits, then the slash.
bool is_panel_record(const std::string &record) {
    return record.size() > 4 && record[0] == 'K' && std::isdigit(static_cast<unsigned char>(record[1])) != 0 &&
           std::isdigit(static_cast<unsigned char>(record[2])) != 0 && record[3] == '/';
}

std::string trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The library's messages while a chart is opened, taken from standard error and given back
// under the chart's path.
class LibraryMessages {
  public:
    LibraryMessages() : spool_(bsb_platform::temporary_file()) {
        if (spool_ != nullptr) {
            // Without a temporary file nothing is diverted, and the library's messages go straight
            // to standard error.
            saved_ = bsb_platform::divert_standard_error(spool_);
        }
    }
    LibraryMessages(const LibraryMessages &) = delete;
    LibraryMessages &operator=(const LibraryMessages &) = delete;
    ~LibraryMessages() {
        // Standard error must be turned back before the spool it is diverted to is closed; this
        // also covers leaving by an exception before report.
        restore();
        if (spool_ != nullptr) {
            std::fclose(spool_);
        }
    }

    // The messages, each line under the path.
    void report(const std::string &path) {
        // Standard error comes back first, or the lines printed below would go into the spool
        // being read.
        restore();
        if (spool_ == nullptr) {
            return;
        }
        std::rewind(spool_);
        char line[1024];
        while (std::fgets(line, sizeof line, spool_) != nullptr) {
            std::string text = trimmed(line);
            if (text.empty()) {
                continue;
            }
            // For a.kap, "Warning: bad row" becomes "Warning: a.kap: bad row", "Error: no rows"
            // becomes "a.kap: no rows", and a line that already starts with "a.kap:" stays as it
            // is.
            if (text.compare(0, path.size() + 1, path + ":") == 0) {
                std::fprintf(stderr, "%s\n", text.c_str());
            } else if (text.compare(0, 9, "Warning: ") == 0) {
                std::fprintf(stderr, "Warning: %s: %s\n", path.c_str(), text.substr(9).c_str());
            } else {
                if (text.compare(0, 7, "Error: ") == 0) {
                    text = text.substr(7);
                }
                std::fprintf(stderr, "%s: %s\n", path.c_str(), text.c_str());
            }
        }
    }

  private:
    void restore() {
        bsb_platform::restore_standard_error(saved_);
        // report and the destructor both come here, so the saved value is given back once and -1
        // after that.
        saved_ = -1;
    }
    FILE *spool_ = nullptr;
    int saved_ = -1;
};

}  // namespace

bool is_chart_set_name(const std::string &path) {
    const std::string name = lower(path);
    // The size test comes first because size() - 4 would wrap round for a shorter name.
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".bsb") == 0;
}

ChartSet read_chart_set(const std::string &set) {
    File file(bsb_platform::open_file(set.c_str(), "rb"));
    if (!file) {
        fail_errno(set);
    }
    const std::vector<std::string> records = bsb_text::tag_records(bsb_text::header_text(file.get()));
    ChartSet chart_set;
    if (const std::string *title = bsb_text::last_record(records, "CHT/")) {
        chart_set.name = trimmed(bsb_text::field_of(*title, "NA"));
        chart_set.number = trimmed(bsb_text::field_of(*title, "NU"));
    }
    std::vector<std::string> &panels = chart_set.panels;
    for (const std::string &record : records) {
        if (!is_panel_record(record)) {
            continue;
        }
        const std::optional<std::string> name = bsb_text::find_field(record, "FN");
        // A panel record without a file name is passed over; the set fails only if no panel is
        // left at the end.
        if (!name || trimmed(*name).empty()) {
            continue;
        }
        // Checked before file_beside, which joins the name to the folder as it stands.
        if (!is_bare_file_name(trimmed(*name))) {
            fail(set + ": panel " + printable(trimmed(*name)) +
                 " is not a file name beside the set; a panel's FN= names a file in the set's folder\n");
        }
        const std::string panel = file_beside(folder_of(set), trimmed(*name));
        if (panel.empty()) {
            fail(set + ": panel " + printable(trimmed(*name)) + " not found beside it\n");
        }
        panels.push_back(panel);
    }
    if (panels.empty()) {
        fail(set + ": a chart set whose K01/... records name no panel (FN=)\n");
    }
    return chart_set;
}

std::vector<std::string> chart_set_panels(const std::string &set) { return read_chart_set(set).panels; }

std::vector<std::string> charts_named(const std::vector<std::string> &files) {
    std::vector<std::string> charts;
    for (const std::string &file : files) {
        if (is_chart_set_name(file)) {
            // Panels take the set's place in the list and are not looked at again, so one whose
            // own name ends in .bsb is not expanded.
            const std::vector<std::string> panels = chart_set_panels(file);
            charts.insert(charts.end(), panels.begin(), panels.end());
        } else {
            charts.push_back(file);
        }
    }
    return charts;
}

bool open_chart_named(const std::string &path, BSBImage &image) {
    LibraryMessages messages;
    const bool opened = open_chart(path.c_str(), image);
    // Reported after a successful open too, so that warnings are not lost.
    messages.report(is_standard_stream(path.c_str()) ? "standard input" : path);
    return opened;
}
