#pragma once

#include <string>

namespace testsupport {

// Runs a few lines of Python against a private bus, for driving python3-dbusmock objects from a
// test: the code sees `dbus` imported and `bus` connected to `address`. Returns what it printed
// (standard output and error).
std::string busScript(const std::string& address, const std::string& code);

}  // namespace testsupport
