/*
 * Reads expected values from a text table, one to a line, skipping blank lines and those starting
 * with "#". Each lookup opens and parses the whole table again, so a malformed line fails a test
 * even when it belongs to another operation. Failures are reported without stopping the test, and
 * the caller goes on with whatever was found.
 */
#include "worked_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

// The whole word must be consumed: "1e-4" is a number, "12a" is not.
bool parse_number(const std::string &word, double &value) {
    char *end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return !word.empty() && end == word.c_str() + word.size();
}

// "OPERATION [WORD...] INPUT... = OUTPUT... tolerance TOLERANCE"
bool parse_line(const std::string &line, std::string &operation, WorkedValue &value) {
    std::istringstream words(line);
    words >> operation;
    std::string word;
    while (words >> word && word != "=") {
        double number = 0.0;
        if (parse_number(word, number)) {
            value.inputs.push_back(number);
        } else if (value.inputs.empty()) {
            // Words are accepted only ahead of the first input.
            value.words.push_back(word);
        } else {
            return false;
        }
    }
    while (words >> word && word != "tolerance") {
        double number = 0.0;
        if (!parse_number(word, number)) {
            return false;
        }
        value.outputs.push_back(number);
    }
    value.line = line;
    // A missing "=" or "tolerance" has already run the stream dry, so the first read here fails;
    // the last one refuses anything after the tolerance.
    return words >> word && parse_number(word, value.tolerance) && !(words >> word) && !value.outputs.empty();
}

}  // namespace

std::vector<WorkedValue> worked_values(std::string_view operation) {
    std::ifstream in(WORKED_VALUES_PATH);
    EXPECT_TRUE(in) << WORKED_VALUES_PATH << ": cannot be read";
    std::vector<WorkedValue> found;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string name;
        WorkedValue value;
        if (!parse_line(line, name, value)) {
            ADD_FAILURE() << WORKED_VALUES_PATH << ": not a worked value: " << line;
        } else if (name == operation) {
            found.push_back(value);
        }
    }
    EXPECT_FALSE(found.empty()) << WORKED_VALUES_PATH << ": no " << operation;
    return found;
}

WorkedValue worked_value(std::string_view operation, const std::vector<std::string> &words,
                         const std::vector<double> &inputs) {
    for (WorkedValue &value : worked_values(operation)) {
        // Inputs are compared exactly, so a test must write the same number as the table.
        if (value.words == words && value.inputs == inputs) {
            return value;
        }
    }
    std::ostringstream wanted;
    wanted << operation;
    for (const std::string &word : words) {
        wanted << ' ' << word;
    }
    for (const double input : inputs) {
        wanted << ' ' << input;
    }
    ADD_FAILURE() << WORKED_VALUES_PATH << ": no worked value for " << wanted.str();
    return {};
}

}  // namespace testing_support
