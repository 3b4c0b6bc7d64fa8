/*
 * Finds the log file that a running player holds open for writing and derives the current play
 * state from its newest lines. readEvidence checks the folder, lets findOwnedLog search the
 * process's descriptors, reads the end of the file and inspects the same descriptor again before
 * it hands the bytes to parseEvidence. parseEvidence matches state lines, turns their times into
 * seconds and accepts a result only when one item remains with a clear state. Doubt gives an empty
 * result, while failed system calls on the folder or file are mostly returned as error codes.
 */
#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "Orvantis/Adapters/RepairingUtf8.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/ProcessOpenFiles.hpp"

namespace orvanta {
namespace {

constexpr std::string_view youkuLogPrefix = "com.youku.mac ";
constexpr std::string_view youkuLogSuffix = ".log";

// Calendar fields as written, with no zone attached; lineTime decides whether they are read as
// local time or against a fixed offset.
struct YoukuCivilTime {
    int year, month, day, hour, minute, second, millisecond;
};

bool youkuLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Refuses digits that fit the layout but name no real moment: 2023-02-29 fails because last is 28,
// while 2024-02-29 passes. Negative values and milliseconds above 999 cannot come from the
// layouts, so they are not tested. A leap second, 60, is refused.
bool youkuRealCivilTime(const YoukuCivilTime& t) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1) return false;
    const int last = days[t.month - 1] + (t.month == 2 && youkuLeapYear(t.year) ? 1 : 0);
    return t.day <= last && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// Reads `text` against a layout in which 'd' stands for one decimal digit and every other
// character for itself; the digits come back in order as numbers of the runs' lengths.
std::optional<std::vector<int>> youkuReadLayout(std::string_view text, std::string_view layout) {
    // Equal lengths let the loop index both texts with one counter.
    if (text.size() != layout.size()) return std::nullopt;
    std::vector<int> numbers;
    bool inRun = false;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i] != 'd') {
            if (text[i] != layout[i]) return std::nullopt;
            inRun = false;
            continue;
        }
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (!inRun) numbers.push_back(0);
        // Each run builds one number: "2024-05" against "dddd-dd" gives 2024 and 5. The layouts
        // used here have at most four digits in a run, so the int cannot overflow.
        numbers.back() = numbers.back() * 10 + (text[i] - '0');
        inRun = true;
    }
    return numbers;
}

std::optional<YoukuCivilTime> youkuCivilFields(std::string_view text, std::string_view layout) {
    const auto numbers = youkuReadLayout(text, layout);
    // Both layouts used in this code hold seven runs, year to millisecond, which the indexing
    // below relies on.
    if (!numbers || numbers->size() != 7) return std::nullopt;
    const auto& n = *numbers;
    YoukuCivilTime time{n[0], n[1], n[2], n[3], n[4], n[5], n[6]};
    if (!youkuRealCivilTime(time)) return std::nullopt;
    return time;
}

std::tm youkuTmOf(const YoukuCivilTime& t) {
    std::tm fields{};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    // A negative value makes mktime work out for itself whether daylight saving time applies at
    // that date.
    fields.tm_isdst = -1;
    return fields;
}

// The moment the local fields name, when the computer's zone has it: a wall time that a clock
// change skips does not read back as itself.
std::optional<double> youkuLocalSeconds(const YoukuCivilTime& t) {
    auto fields = youkuTmOf(t);
    // mktime may rewrite its argument, so the result is compared with t and not with fields. If
    // clocks jump from 02:00 to 03:00, 02:30 reads back as another hour and gives none.
    const std::time_t seconds = std::mktime(&fields);
    std::tm back{};
    if (!localtime_r(&seconds, &back)) return std::nullopt;
    if (back.tm_year != t.year - 1900 || back.tm_mon != t.month - 1 || back.tm_mday != t.day ||
        back.tm_hour != t.hour || back.tm_min != t.minute || back.tm_sec != t.second) {
        return std::nullopt;
    }
    return double(seconds) + t.millisecond / 1000.0;
}

double youkuUTCSeconds(const YoukuCivilTime& t) {
    auto fields = youkuTmOf(t);
    fields.tm_isdst = 0;
    // timegm takes the fields as UTC, where no wall time is skipped, so the read-back test of the
    // local version is not needed.
    return double(timegm(&fields)) + t.millisecond / 1000.0;
}

// A state line: "[time]:tlog:[context][state]" at the very start of the line. The fields end at
// their first "]", so this reads the line once, front to back, whatever its length.
struct YoukuStateLine {
    std::string_view time, context, state;
};

bool youkuContextCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '=';
}
bool youkuDecimal(char c) {
    return c >= '0' && c <= '9';
}
bool youkuHex(char c) {
    return youkuDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, "/" and "=", then "+", decimal digits, "+", "0x" and hexadecimal digits.
bool youkuWellFormedContext(std::string_view text) {
    // Both helpers advance the shared index, so the chain at the end must run left to right.
    // "ab/9=+12+0x1F" passes; "ab+12+0x" fails because the last run is empty.
    std::size_t i = 0;
    auto run = [&](bool (*accept)(char)) {
        const auto start = i;
        while (i < text.size() && accept(text[i])) ++i;
        return i > start;
    };
    auto literal = [&](std::string_view expected) {
        // The index never passes the end of the text, so substr cannot throw; at the end it yields
        // an empty view, which matches no literal.
        if (text.substr(i, expected.size()) != expected) return false;
        i += expected.size();
        return true;
    };
    return run(youkuContextCharacter) && literal("+") && run(youkuDecimal) && literal("+") && literal("0x") &&
           run(youkuHex) && i == text.size();
}

// Splits a line such as "[2024-05-06 07:08:09:123]:tlog:[ab+12+0x1F][STATE_VIDEO_PAUSED]" into
// three views. Text after the third bracket pair is ignored. The views point into the caller's
// line and are valid only as long as its text lives.
std::optional<YoukuStateLine> youkuMatchStateLine(std::string_view line) {
    auto bracketed = [&](std::size_t& at) -> std::optional<std::string_view> {
        if (at >= line.size() || line[at] != '[') return std::nullopt;
        const auto close = line.find(']', at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const auto inside = line.substr(at + 1, close - at - 1);
        // Moving past the closing bracket lets the next call expect its own opening bracket right
        // there.
        at = close + 1;
        return inside;
    };
    std::size_t at = 0;
    const auto time = bracketed(at);
    if (!time || time->empty()) return std::nullopt;
    constexpr std::string_view marker = ":tlog:";
    if (line.substr(at, marker.size()) != marker) return std::nullopt;
    at += marker.size();
    const auto context = bracketed(at);
    if (!context || !youkuWellFormedContext(*context)) return std::nullopt;
    const auto state = bracketed(at);
    // The state's wording is not judged here; parseEvidence maps what it does not recognise to
    // unknown.
    if (!state) return std::nullopt;
    return YoukuStateLine{*time, *context, *state};
}

// Gives paths one spelling for comparison, so "/a/b/" and "/a/./b" count as equal. It works on the
// text alone and resolves no symbolic links.
std::string youkuStandardPath(const std::filesystem::path& path) {
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The steady clock drives the search deadline, so setting the computer's clock neither extends nor
// cuts it.
double youkuUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall clock time, because it is compared with the times in log lines and with the file's
// modification time.
double youkuWallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Must be used straight after the failing call, before another call can overwrite errno.
std::unexpected<std::error_code> youkuErrno() {
    return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::optional<double> YoukuPlaybackLog::lineTime(std::string_view text, TimeZone zone) {
    const auto fields = youkuCivilFields(text, "dddd-dd-dd dd:dd:dd:ddd");
    if (!fields) return std::nullopt;
    // The offset counts seconds east of UTC: with 28800, a line at 08:00:00 means 00:00:00 UTC.
    // Without an offset the computer's own zone applies.
    if (zone.offsetSeconds) return youkuUTCSeconds(*fields) - *zone.offsetSeconds;
    return youkuLocalSeconds(*fields);
}

// Accepts names such as "com.youku.mac 2024-05-06--07-08-09-123.log". The part between prefix and
// suffix must be a real date and time, though its value is not used.
bool YoukuPlaybackLog::isLogFileName(std::string_view name) {
    if (!name.starts_with(youkuLogPrefix) || !name.ends_with(youkuLogSuffix)) return false;
    // Keeps the length subtraction below from wrapping around.
    if (name.size() < youkuLogPrefix.size() + youkuLogSuffix.size()) return false;
    const auto middle =
        name.substr(youkuLogPrefix.size(), name.size() - youkuLogPrefix.size() - youkuLogSuffix.size());
    return youkuCivilFields(middle, "dddd-dd-dd--dd-dd-dd-ddd").has_value();
}

// Judges the path's text only and does not touch the disk: it must end in Containers, one of the
// two accepted parent names, and PlayLog.
bool YoukuPlaybackLog::isPlayLogFolder(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return false;
    std::vector<std::string> parts;
    for (const auto& part : folder.lexically_normal()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    // The root counts as a part, so three named folders below "/" are the shortest path that
    // passes.
    if (parts.size() < 4) return false;
    const auto& name = parts[parts.size() - 1];
    const auto& parent = parts[parts.size() - 2];
    const auto& grandparent = parts[parts.size() - 3];
    return name == "PlayLog" && (parent == "优酷" || parent == "com.youku.mac") &&
           grandparent == "Containers";
}

std::filesystem::path YoukuPlaybackLog::defaultFolder() {
    std::filesystem::path home;
    // The home of the user this process runs as, as the account database has it; $HOME only
    // when there is no entry.
    if (const auto* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir == '/') {
        home = entry->pw_dir;
    } else if (const char* variable = std::getenv("HOME"); variable && *variable == '/') {
        home = variable;
    } else {
        home = "/";
    }
    return home / "Library" / "Containers" / "优酷" / "PlayLog";
}

// Describes a descriptor only if the process has a regular file open on it for writing, directly
// inside the folder and with a log file's name. Device and inode are kept so that readEvidence can
// tell whether the path still leads to that same file.
std::optional<YoukuPlaybackLog::OwnedLog> YoukuPlaybackLog::inspectDescriptor(
    std::int32_t processIdentifier, int descriptor, const std::filesystem::path& folder) {
    const auto open = platform::describeOpenDescriptor(processIdentifier, descriptor);
    if (!open || !open->isOpenForWriting() || !open->isRegular()) return std::nullopt;
    // A path that repair would change is not valid UTF-8 and is refused rather than used in
    // altered form.
    if (decodeUTF8Repairing(open->path) != open->path) return std::nullopt;
    const std::filesystem::path path(open->path);
    const auto standard = youkuStandardPath(path);
    if (youkuStandardPath(std::filesystem::path(standard).parent_path()) != youkuStandardPath(folder))
        return std::nullopt;
    if (!isLogFileName(std::filesystem::path(standard).filename().string())) return std::nullopt;
    return OwnedLog{standard, descriptor, open->device, open->inode};
}

std::optional<YoukuPlaybackLog::OwnedLog> YoukuPlaybackLog::findOwnedLog(
    const std::filesystem::path& folder, std::int32_t processIdentifier,
    const std::function<double()>& uptime) {
    if (processIdentifier <= 0) return std::nullopt;
    const auto descriptors = platform::openDescriptors(processIdentifier, descriptorLimit);
    if (!descriptors || descriptors->empty()) return std::nullopt;
    const double deadline = uptime() + discoveryBudget;
    std::optional<OwnedLog> kept;
    for (const int descriptor : *descriptors) {
        // Running out of time gives none even if a log was already found, since a descriptor not
        // yet inspected might hold a second one.
        if (uptime() >= deadline) return std::nullopt;
        const auto candidate = inspectDescriptor(processIdentifier, descriptor, folder);
        if (!candidate) continue;
        // One file open on several descriptors under the same path is fine; the first descriptor
        // is kept for the later check.
        if (!kept) {
            kept = candidate;
            continue;
        }
        // Two files, or one file under two names: which one the player writes is not known.
        if (candidate->device != kept->device || candidate->inode != kept->inode ||
            candidate->path != kept->path)
            return std::nullopt;
    }
    return kept;
}

// An error code means that the system refused a step, and the caller can read errno's value from
// it. An empty result means that there is nothing reliable to report, for instance no owned log or
// no fresh state line.
std::expected<std::optional<YoukuPlaybackEvidence>, std::error_code> YoukuPlaybackLog::readEvidence(
    const std::filesystem::path& folder, std::int32_t processIdentifier, double launchedAt) {
    using Result = std::optional<YoukuPlaybackEvidence>;
    if (!isPlayLogFolder(folder)) return Result{};
    struct stat folderStatus {};
    if (::lstat(folder.c_str(), &folderStatus) != 0) return youkuErrno();
    if (!S_ISDIR(folderStatus.st_mode)) return Result{};
    // The folder must be readable at all: without that the player's file could not be found
    // either, and the user is asked for the folder again.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) return youkuErrno();
    const auto owned = findOwnedLog(folder, processIdentifier, youkuUptime);
    if (!owned) return Result{};
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting should a pipe stand there.
    platform::FileDescriptor file(
        ::open(owned->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return youkuErrno();
    struct stat status {};
    // The checks use the opened file, not its path, so a file swapped in between the search and
    // the open is noticed by its device or inode. An empty file has no lines to offer.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        static_cast<std::uint64_t>(status.st_dev) != owned->device ||
        static_cast<std::uint64_t>(status.st_ino) != owned->inode) {
        return Result{};
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Only the tail is read, as new lines are at the end. Were readLimit 1000, a file of 1500
    // bytes would be read from offset 500, and one of exactly 1000 from 0.
    const std::uint64_t offset = size >= readLimit ? size - readLimit : 0;
    const std::uint64_t wanted = size - offset;
    std::string bytes(wanted, '\0');
    std::uint64_t done = 0;
    while (done < wanted) {
        // pread may return fewer bytes than asked for, so the loop continues from what has
        // arrived; an interrupted call is simply repeated.
        const auto got =
            ::pread(file.get(), bytes.data() + done, wanted - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return youkuErrno();
        if (got == 0) return Result{};  // shorter than it was a moment ago
        done += static_cast<std::uint64_t>(got);
    }
    // Size and modification time come from the same fstat, taken before the read; bytes appended
    // since then are left for the next read.
    const double modifiedAt = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
    // The player must still hold that very file under the same descriptor: otherwise what was
    // read may be another run's or a stand-in's.
    if (inspectDescriptor(processIdentifier, owned->descriptor, folder) != owned) return Result{};
    return parseEvidence(bytes, size <= readLimit, launchedAt, modifiedAt, youkuWallNow(), TimeZone{});
}

// Keeps the newest state for each context and reports it only if a single context is left. With
// now at 12.0, a pause at 10.0 and a start at 11.5 for one context give playing, observed at 11.5.
std::optional<YoukuPlaybackEvidence> YoukuPlaybackLog::parseEvidence(std::string_view bytes, bool fromStart,
                                                                     double launchedAt, double modifiedAt,
                                                                     double now, TimeZone zone) {
    if (bytes.size() > readLimit) return std::nullopt;
    const double age = now - modifiedAt;
    // A file untouched for more than three seconds says nothing about the present; one second
    // ahead is tolerated. Written as a negated range, the test also refuses an age that is not a
    // number.
    if (!(age >= -1.0 && age <= 3.0)) return std::nullopt;
    // The lines and the matched fields are views into this string, so it must outlive the loops
    // below.
    const auto text = decodeUTF8Repairing(bytes);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto feed = text.find('\n', start);
        if (feed == std::string::npos) break;  // the unfinished last part is never read
        lines.emplace_back(std::string_view(text).substr(start, feed - start));
        start = feed + 1;
    }
    // Reading from the middle of the file, the first line may be the end of a longer one.
    if (!fromStart && !lines.empty()) lines.erase(lines.begin());
    std::map<std::string, YoukuPlaybackEvidence> latest;
    for (const auto line : lines) {
        const auto match = youkuMatchStateLine(line);
        if (!match) continue;
        const auto date = lineTime(match->time, zone);
        // A line time the player cannot have written means the file is not what it seems.
        if (!date || *date > now + 1.0) return std::nullopt;
        // Lines older than the launch belong to an earlier run of the player.
        if (*date < launchedAt) continue;
        const double lineAge = now - *date;
        if (lineAge < -1.0 || lineAge > 3.0) continue;
        // Other states are stored as unknown instead of being skipped, so that a newer one
        // replaces an older playing or paused state and the result becomes none.
        const auto state = match->state == "STATE_VIDEO_STARTED"  ? MediaPlaybackState::playing
                           : match->state == "STATE_VIDEO_PAUSED" ? MediaPlaybackState::paused
                                                                  : MediaPlaybackState::unknown;
        std::string context(match->context);
        if (const auto found = latest.find(context); found != latest.end()) {
            // Lines may be out of order: an older one never replaces a newer one. Two different
            // states at the same moment contradict each other, so nothing is reported.
            if (found->second.observedAt > *date) continue;
            if (found->second.observedAt == *date && found->second.state != state) return std::nullopt;
        }
        latest[context] = YoukuPlaybackEvidence{state, context, *date};
    }
    // No context means no fresh line; with two or more it is unclear which item is current.
    if (latest.size() != 1) return std::nullopt;
    const auto& only = latest.begin()->second;
    if (only.state != MediaPlaybackState::playing && only.state != MediaPlaybackState::paused)
        return std::nullopt;
    return only;
}

}  // namespace orvanta
