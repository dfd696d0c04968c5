// chartinfo's report of a chart: what its header holds, where it lies and how well its
// reference points fit, and what its rows are worth; as "key: value" lines or one JSON object.
#pragma once

#include "bsb.h"
#include "survey/survey.h"

#include <cstdint>
#include <string>
#include <vector>

struct Report {
    std::string file;
    bool no1 = false;
    HeaderInfo header;
    int32_t width = 0;
    int32_t height = 0;
    int64_t rows_indexed = 0;
    int64_t rows_whole = 0;
    std::vector<int64_t> damaged;  // the first few
    int64_t damaged_count = 0;
    int64_t rows_recoverable = 0;  // whole through the index or found by a scan
    // Where the chart lies, for 3 or more reference points.
    bool located = false;
    int32_t method = BSB_GEO_NONE;
    double corners[4][4] = {};  // x, y, lat, lon
    int fit_points = 0;
    double rms_px = 0.0;
    double worst_px = 0.0;
    int32_t worst_ref = 0;
    std::string off_the_earth;  // the first REF/ or PLY/ line off the Earth, and where it puts it
};

// Surveys a chart opened from `path` ("-": standard input).
Report survey_chart(const char *path, BSBImage &image);

// The report's fields, each in both renderings, in one order.
std::string report_text(const Report &report);
std::string report_json(const Report &report);
