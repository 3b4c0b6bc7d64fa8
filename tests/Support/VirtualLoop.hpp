#pragma once

#include <memory>

#include "Base/ControlTimeSource.hpp"
#include "Base/MainLoop.hpp"

namespace testsupport {

// A main loop on virtual time with the control time source every service takes.
struct VirtualLoop {
    std::shared_ptr<base::VirtualTimeSource> time = std::make_shared<base::VirtualTimeSource>();
    base::MainLoop loop{time};
    base::SystemControlTimeSource clock{loop};

    void advance(double seconds) { loop.advance(seconds); }
    void poll() { loop.poll(); }
};

}  // namespace testsupport
