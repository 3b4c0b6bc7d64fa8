/*
 * Puts the caller's Python lines behind a fixed prelude in a script inside a temporary folder,
 * runs it and returns its output.
 */
#include "Support/BusScript.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

std::string busScript(const std::string& address, const std::string& code) {
    TemporaryDirectory folder;
    const auto script = folder.path() / "script.py";
    // The stream is a temporary, so the script is flushed and closed when this statement ends,
    // before the interpreter opens it.
    std::ofstream(script) << "import sys\nimport dbus\nbus = dbus.bus.BusConnection(sys.argv[1])\n"
                          << code << "\n";
    // Debian's interpreter: the one with the dbus module, whatever python3 comes first on PATH.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + address + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

}  // namespace testsupport
