/*
 * Queues requests for the audio state and answers them one by one. read stores the completion, and
 * drain starts the oldest one if none is running. The work happens on the background queue and its
 * answer is posted to the main loop, where running_ is cleared and drain starts the next. Posted
 * answers reach the reader through self_, which the destructor sets to null.
 */
#include "Orvantis/Commands/SystemAudioStateReader.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "Base/Utf8.hpp"

namespace orvanta {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view field) {
    std::string_view digits = field;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Eighteen digits at most stay below 10^18, which fits std::int64_t, so neither parsing nor
    // negating can overflow.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

SystemAudioStateReader::SystemAudioStateReader(base::MainLoop& loop, base::BackgroundQueue& queue,
                                               platform::BoundedProcessExecuting& executor,
                                               std::function<std::optional<SystemAudioState>()> readNative,
                                               platform::BoundedProcessRequest fallback)
    : loop_(loop),
      queue_(queue),
      executor_(executor),
      readNative_(std::move(readNative)),
      fallback_(std::move(fallback)) {}

SystemAudioStateReader::~SystemAudioStateReader() {
    // A read already under way still answers its caller; the waiting ones are released unanswered.
    *self_ = nullptr;
}

void SystemAudioStateReader::read(Completion completion) {
    // A refused completion runs inside this call, before read returns.
    if (isOverloaded()) {
        completion(std::nullopt);
        return;
    }
    pending_.push_back(std::move(completion));
    drain();
}

void SystemAudioStateReader::drain() {
    if (running_ || pending_.empty()) return;
    running_ = true;
    auto completion = std::move(pending_.front());
    pending_.pop_front();
    // The task gets copies of readNative_ and fallback_ because the reader may be destroyed while
    // it runs; the loop and executor are held by reference and must outlive it.
    queue_.submit([&loop = loop_, &executor = executor_, readNative = readNative_, fallback = fallback_,
                   completion = std::move(completion), weak = std::weak_ptr(self_)]() mutable {
        std::optional<SystemAudioState> answer = readNative ? readNative() : std::nullopt;
        if (!answer && !fallback.executable.empty()) {
            auto output = executor.run(fallback);
            if (platform::succeeded(output)) answer = parseFallbackOutput(output->stdoutData);
        }
        loop.post([answer, completion = std::move(completion), weak] {
            auto self = weak.lock();
            // Cleared before the completion, so a read made from inside it can start the oldest
            // waiting request at once. The pointer is tested again afterwards because the
            // completion may destroy the reader.
            if (self && *self) (*self)->running_ = false;
            completion(answer);
            if (self && *self) (*self)->drain();
        });
    });
}

std::optional<SystemAudioState> SystemAudioStateReader::parseFallbackOutput(std::string_view output) {
    if (!base::decodeUtf8(output)) return std::nullopt;
    while (!output.empty() && isBlank(output.front())) output.remove_prefix(1);
    while (!output.empty() && isBlank(output.back())) output.remove_suffix(1);
    std::vector<std::string_view> fields;
    while (!output.empty()) {
        const auto comma = output.find(',');
        const auto field = output.substr(0, comma);
        // Empty fields are dropped, so "50,,true" still reads as 50 and true, while "50,true,1"
        // has three fields and fails.
        if (!field.empty()) fields.push_back(field);
        if (comma == std::string_view::npos) break;
        output.remove_prefix(comma + 1);
    }
    if (fields.size() != 2) return std::nullopt;
    const auto volume = parseSignedDecimal(fields[0]);
    if (!volume || *volume < 0 || *volume > 100) return std::nullopt;
    // Only the ends of the whole output were trimmed, so "50, true" fails on the space before
    // true.
    if (fields[1] != "true" && fields[1] != "false") return std::nullopt;
    return SystemAudioState{*volume, fields[1] == "true"};
}

}  // namespace orvanta
