#pragma once

#include <string>

namespace testsupport {

// One command line to a rig window's control socket (a Unix stream socket that answers each line
// with one line); the answer without its line feed, "unreachable" when nothing listens there.
std::string askControlSocket(const std::string& socketPath, const std::string& command);

}  // namespace testsupport
