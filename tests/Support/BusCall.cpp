/*
 * Builds a gdbus command line, runs it through the shell and collects the printed text; the check
 * for the tool goes through the same helper.
 */
#include "Support/BusCall.hpp"

#include <array>
#include <cstdio>

namespace testsupport {

std::string commandOutput(const std::string& command) {
    std::string output;
    // If the pipe cannot be opened, the answer is empty, just as for a command that prints
    // nothing.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe)) output += chunk.data();
        ::pclose(pipe);
    }
    return output;
}

std::string busCall(const std::string& address, const std::string& destination, const std::string& object,
                    const std::string& method, const std::string& arguments) {
    return commandOutput("gdbus call --address '" + address + "' --dest " + destination + " --object-path " +
                         object + " --method " + method + " " + arguments + " 2>&1");
}

bool hasBusCallTool() {
    return !commandOutput("command -v gdbus").empty();
}

}  // namespace testsupport
