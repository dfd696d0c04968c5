// Whether a chart header's positions lie on the Earth: its REF/ points and PLY/ border, read
// by the tiles and chartinfo alike.
#pragma once

#include <string>
#include <vector>

// Whether a position is on the Earth. A longitude may run on a turn past 180 either way, as
// a chart across the 180th meridian may write it.
bool on_the_earth(double lat, double lon);

// The first REF/ or PLY/ record (bsb_text::tag_records) whose position is off the Earth, as
// "REF/5 is off the Earth: latitude 91, longitude 20"; empty when every one is on it.
std::string position_off_the_earth(const std::vector<std::string> &records);
