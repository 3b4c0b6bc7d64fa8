// Linked into every fuzz target: log records are formatted as usual but dropped, since millions
// of rejected inputs would otherwise flood the terminal and slow the run to the speed of stderr.
// ORVANTA_FUZZ_LOGS=1 keeps them, to follow what one input does.

#include <cstdlib>
#include <memory>
#include <string_view>

#include "Base/Log.hpp"

namespace {

class DroppingLogSink final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

const bool fuzzLogsDropped = [] {
    const char* keep = std::getenv("ORVANTA_FUZZ_LOGS");
    if (keep && std::string_view(keep) == "1") return false;
    base::setLogSink(std::make_shared<DroppingLogSink>());
    return true;
}();

}  // namespace
