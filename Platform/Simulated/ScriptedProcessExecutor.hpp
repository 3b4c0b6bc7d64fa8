#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "Platform/BoundedProcess.hpp"

namespace platform {

// Answers runs from a script of outputs in order (no output once the script is used up) and
// records every request it was asked to run, with whether the launch guard let it start.
class ScriptedProcessExecutor final : public BoundedProcessExecuting {
public:
    struct Run {
        BoundedProcessRequest request;
        bool launched = false;
    };

    void answer(std::optional<BoundedProcessOutput> output) {
        std::lock_guard guard(lock_);
        answers_.push_back(std::move(output));
    }
    void answerSuccess(std::string stdoutData = "ok") {
        answer(BoundedProcessOutput{std::move(stdoutData), {}, 0});
    }

    std::vector<Run> runs() const {
        std::lock_guard guard(lock_);
        return runs_;
    }

    std::optional<BoundedProcessOutput> run(const BoundedProcessRequest& request,
                                            const std::function<bool()>& mayLaunch = {}) override {
        const bool launched = !mayLaunch || mayLaunch();
        std::lock_guard guard(lock_);
        runs_.push_back(Run{request, launched});
        if (!launched) return std::nullopt;
        if (answers_.empty()) return std::nullopt;
        auto output = std::move(answers_.front());
        answers_.pop_front();
        return output;
    }

private:
    mutable std::mutex lock_;
    std::deque<std::optional<BoundedProcessOutput>> answers_;
    std::vector<Run> runs_;
};

}  // namespace platform
