#pragma once

#include <string>

namespace testsupport {

// Calls `method` (interface.Method) on `object` of `destination` on the bus at `address` with
// gdbus and answers what gdbus printed (the reply, or its error). `arguments` are gdbus's
// argument texts, already quoted for the shell.
std::string busCall(const std::string& address, const std::string& destination, const std::string& object,
                    const std::string& method, const std::string& arguments = "");

// Runs a shell command line and answers what it printed on standard output.
std::string commandOutput(const std::string& command);

// Whether gdbus is there to make such calls.
bool hasBusCallTool();

}  // namespace testsupport
