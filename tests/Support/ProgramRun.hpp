#pragma once

// A program run to its end as a child process, its standard output and error kept apart.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    // The exit status; 128 + the signal's number when a signal ended it; none when it was still
    // running at the limit (it is killed then).
    std::optional<int> status;
    std::string output;
    std::string errors;
};

// Runs `arguments` (the program first) with `environment` as its whole environment.
ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

// A command line a program answers at once: the status it ends with and a text its output and its
// errors each hold.
struct QuickAnswer {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string errors;
};

// Runs `program` with the answer's arguments and expects the answer; the run, for more checks.
ProgramRun expectQuickAnswer(const std::string& program, const QuickAnswer& answer,
                             const std::vector<std::string>& environment);

}  // namespace testsupport
