// The text header of an open chart, read at its place without moving the chart's stream
// (several parts read it while the stream is in use), and its tags' records. Private to
// this project; not installed.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bsb_text {

// The text before the first 0x1A, or the whole file when there is none.
std::string header_text(FILE *fp);

// Each tag's record: its line and the continuation lines after it (those that begin with a
// blank or a tab), joined by commas; CRs dropped.
std::vector<std::string> tag_records(const std::string &text);

// The numbers of a record from `from` on, separated by commas, as far as they are numbers.
std::vector<double> numbers_of(const std::string &record, size_t from);

// The record of a tag ("KNP/") that counts: of several, the last, as the header reader
// takes a tag's line; null when the header has none.
const std::string *last_record(const std::vector<std::string> &records, const char *tag);

// How many records the tag has.
int count_of(const std::vector<std::string> &records, const char *tag);

// A record's KEY= field, the key standing after the tag's slash or a comma, up to the next
// comma; nullopt when the record has no such key.
std::optional<std::string> find_field(const std::string &record, const char *key);

// The same, empty when the record has none.
std::string field_of(const std::string &record, const char *key);

}  // namespace bsb_text
