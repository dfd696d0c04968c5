// The worked Mercator and web-map values of tests/data/worked_values.txt, true values made
// apart from the code, each with the tolerance the code must meet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct WorkedValue {
    std::vector<std::string> words;  // what is not a number before "=": the model
    std::vector<double> inputs;
    std::vector<double> outputs;
    double tolerance = 0.0;
    std::string line;  // as the table has it, for a failure's message
};

// The table's lines of one operation, in its order; an unreadable table or line fails the test.
std::vector<WorkedValue> worked_values(std::string_view operation);

// The line of `operation` with these words and inputs; fails the test and gives an empty
// value where the table has none.
WorkedValue worked_value(std::string_view operation, const std::vector<std::string> &words,
                         const std::vector<double> &inputs);

}  // namespace testing_support
