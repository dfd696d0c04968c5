// The charts a command line names: a chart set's .BSB file stands for its panels, and a chart
// that cannot be opened is reported under its own path.
#pragma once

#include "bsb.h"

#include <string>
#include <vector>

// Whether a file is a chart set by its name: it ends in .bsb, in any case.
bool is_chart_set_name(const std::string &path);

// A chart set: its own name and number, its CHT/ line's NA= and NU= (empty where it gives
// none), and its panels.
struct ChartSet {
    std::string name;
    std::string number;
    std::vector<std::string> panels;  // as chart_set_panels gives them
};
ChartSet read_chart_set(const std::string &set);

// The panels of a chart set: the files its K01/, K02/, ... records name with FN=, beside it
// (in any case), in its order. A Failure "SET.BSB: panel NAME.KAP not found beside it" for
// a panel that is missing, naming the set and the panel for a name with a folder in it
// ("../x.KAP": a set opens nothing outside its folder), or naming the set when it cannot be
// read or names no panel.
std::vector<std::string> chart_set_panels(const std::string &set);

// The files named, each chart set replaced by its panels.
std::vector<std::string> charts_named(const std::vector<std::string> &files);

// Opens a chart as open_chart does, the library's messages on a failure (or a warning) put
// on standard error under the chart's path: "PATH: reason", "Warning: PATH: reason".
bool open_chart_named(const std::string &path, BSBImage &image);
