/*
 * Reads a chain of log files piece by piece into journal_, remembering between calls which file
 * and byte it has reached. evidence() checks the target, finds the open file, rebuilds the chain
 * when that file or the target has changed, then calls readSegment() until a step ends the call.
 * Two outcomes give no answer but differ in effect: Step::none keeps the position so that the next
 * call goes on from there, while Step::resetAndNone discards position, carried text and journal
 * together.
 */
#include "Orvantis/Adapters/TencentJournalReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "Base/Utf8.hpp"

namespace orvanta {
namespace {

struct ReaderDescriptor {
    int fd = -1;
    ~ReaderDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct ReaderStatus {
    std::uint64_t size = 0;
    double modifiedAt = 0;
};

// Comparing inode and device with the recorded ones catches a path that now leads to another file,
// whose bytes must not be joined to those already consumed.
std::optional<ReaderStatus> readerStat(int fd, const TencentJournalFile& file) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        status.st_size < 0 || status.st_ino != file.inode || status.st_dev != file.device) {
        return std::nullopt;
    }
    return ReaderStatus{static_cast<std::uint64_t>(status.st_size),
                        double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9};
}

// A retired file still carries its mark, its size and its modification time.
bool readerRetiredUnchanged(int fd, const ReaderStatus& status, const TencentJournalSegment& segment) {
    return tencentRetiredMark(fd) == true && status.size == segment.size &&
           status.modifiedAt == segment.modifiedAt;
}

}  // namespace

TencentJournalReader::TencentJournalReader(Locator locate, std::function<double()> now)
    : locate_(std::move(locate)), now_(std::move(now)) {}

void TencentJournalReader::reset() {
    target_.reset();
    segments_.clear();
    segmentIndex_ = 0;
    offset_ = 0;
    journal_ = {};
    carry_.clear();
}

// Files before segmentIndex_ are fully consumed, so their size and time must be unchanged; the
// current one may have grown or been retired. Going from [A] to [A, B] keeps the offset in A.
bool TencentJournalReader::keepsPosition(const TencentMediaTarget& target,
                                         const std::vector<TencentJournalSegment>& chain) const {
    if (target_ != target || segments_.empty() || segments_.size() > chain.size()) return false;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (segments_[i].file != chain[i].file) return false;
        if (i < segmentIndex_ &&
            (segments_[i].size != chain[i].size || segments_[i].modifiedAt != chain[i].modifiedAt)) {
            return false;
        }
    }
    return true;
}

std::optional<TencentPlaybackEvidence> TencentJournalReader::evidence(const TencentMediaTarget& target) {
    if (target.bundleID != tencentBundleIdentifier || !target.hasFileLocation() ||
        !target.registersControlScheme) {
        reset();
        return std::nullopt;
    }
    const auto open = locate_(target.pid);
    if (!open) {
        reset();
        return std::nullopt;
    }
    // While the player keeps the same file open the chain is not examined again.
    const bool following = target_ == target && !segments_.empty() && segments_.back().file == *open;
    if (!following) {
        auto chain = TencentJournalSegment::chain(*open, target.launchedAt);
        if (!chain) {
            reset();
            return std::nullopt;
        }
        // This comes before the assignments because reset() also clears target_ and segments_.
        if (!keepsPosition(target, *chain)) reset();
        target_ = target;
        segments_ = std::move(*chain);
    }
    // One budget covers the whole call: after a file of 5242880 bytes, 3145728 remain for the
    // next, and later calls read the rest.
    std::uint64_t budget = maximumRead;
    while (segmentIndex_ < segments_.size()) {
        switch (readSegment(target, *open, budget)) {
            case Step::next: continue;
            case Step::answer: return journal_.evidence();
            case Step::none: return std::nullopt;
            case Step::resetAndNone: reset(); return std::nullopt;
        }
    }
    return std::nullopt;
}

TencentJournalReader::Step TencentJournalReader::readSegment(const TencentMediaTarget& target,
                                                             const TencentJournalFile& open,
                                                             std::uint64_t& budget) {
    // This refers into segments_, so a reset is requested through the returned step and done by
    // the caller, not here.
    const auto& segment = segments_[segmentIndex_];
    const bool last = segmentIndex_ + 1 == segments_.size();
    ReaderDescriptor descriptor{::open(segment.file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (descriptor.fd < 0) return Step::resetAndNone;
    const auto status = readerStat(descriptor.fd, segment.file);
    if (!status || status->size < offset_) return Step::resetAndNone;
    if (!last && !readerRetiredUnchanged(descriptor.fd, *status, segment)) return Step::resetAndNone;
    if (status->size > offset_) {
        if (budget == 0) return Step::none;
        const auto count = std::min(budget, status->size - offset_);
        std::string bytes(count, '\0');
        std::uint64_t done = 0;
        while (done < count) {
            const auto got =
                ::pread(descriptor.fd, bytes.data() + done, count - done, static_cast<off_t>(offset_ + done));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ended before the size just measured, so it was cut short.
            if (got <= 0) return Step::resetAndNone;
            done += static_cast<std::uint64_t>(got);
        }
        offset_ += count;
        carry_ += bytes;
        // Complete lines go to the journal and the rest waits: carry "ab" plus "c\nde" consumes
        // "abc\n" and keeps "de". Checking UTF-8 up to a line feed avoids refusing a character
        // split between two reads.
        if (const auto feed = carry_.rfind('\n'); feed != std::string::npos) {
            const std::string_view complete(carry_.data(), feed + 1);
            if (!base::isValidUtf8(complete)) return Step::resetAndNone;
            journal_.consume(complete, target.launchedAt, now_());
            carry_.erase(0, feed + 1);
        }
        if (carry_.size() > maximumCarry) return Step::resetAndNone;
        budget -= count;
    }
    // The open file may grow during the read, but a shrunken file no longer matches offset_.
    const auto again = readerStat(descriptor.fd, segment.file);
    if (!again || again->size < status->size) return Step::resetAndNone;
    if (!last) {
        if (again->size != status->size || !readerRetiredUnchanged(descriptor.fd, *again, segment)) {
            return Step::resetAndNone;
        }
        if (offset_ != status->size) return Step::none;
        // A retired file ends with a line feed.
        if (!carry_.empty()) return Step::resetAndNone;
        ++segmentIndex_;
        offset_ = 0;
        return Step::next;
    }
    if (offset_ != status->size) return Step::none;
    // The player may have changed files during the read. The position stays, and the next call
    // builds the longer chain.
    if (locate_(target.pid) != open) return Step::none;
    // An unfinished last line holds back the answer until its line feed arrives.
    if (!carry_.empty()) return Step::none;
    return Step::answer;
}

}  // namespace orvanta
