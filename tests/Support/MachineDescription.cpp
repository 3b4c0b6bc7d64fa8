/*
 * Joins the processor name from /proc/cpuinfo, the thread count and the uname fields into one
 * line.
 */
#include "Support/MachineDescription.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <thread>

namespace testsupport {

std::string machineDescription() {
    std::string model;
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // The first processor's entry is enough. The value starts two characters after the colon,
        // past the space.
        if (line.starts_with("model name")) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname name{};
    ::uname(&name);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical CPUs, " +
           name.sysname + " " + name.release + " " + name.machine;
}

}  // namespace testsupport
