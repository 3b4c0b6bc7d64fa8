/*
 * Runs real PNG icons through AppIconEncoder and compares its answers with what encodeAppIcon
 * gives for the same bytes, so that caching can change the cost but not the result. A test writes
 * an icon into a temporary folder, builds an encoder over a cache folder and turns the fixture's
 * loop until the callback has run. The statistics then tell whether a ladder run, memory or disk
 * gave the answer. A second encoder over the same folder stands for a restart. Two tests change
 * process-wide settings, the file size limit and the umask, and must put them back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>

#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Orvantis/Media/AppIconEncoder.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Support/PollUntil.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

// A small opaque icon in two colours, plain enough that its first rung fits (the slow rungs have
// tests of their own); the seed changes the colours so that two versions encode differently.
base::Bytes iconPng(unsigned seed) {
    RgbaImage image{48, 48, std::vector<std::uint8_t>(48 * 48 * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const bool left = (i / 4) % 48 < 24;
        // The byte index modulo four picks the channel: alpha is 255, and the others get the
        // seed's base, 90 more in the right half, plus the channel number. Seed 1 gives 50, 51, 52
        // on the left and 140, 141, 142 on the right. Larger sums wrap at 256: seed 12 starts at
        // 600, stored as 88.
        image.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed * 50 + (left ? 0 : 90) + i % 4);
    }
    return *encodePng(image);
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

void writeIcon(const fs::path& file, unsigned seed) {
    const auto png = iconPng(seed);
    writeFile(file, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

std::string readFile(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class AppIconEncoderTest : public ::testing::Test {
protected:
    // A fresh encoder, as after a start: empty memory, the disk cache as the last one left it.
    std::unique_ptr<AppIconEncoder> encoder(std::optional<AppIconDiskCache> disk) {
        return std::make_unique<AppIconEncoder>(
            AppIconEncoder::Options{.loop = loop,
                                    .workers = std::make_shared<base::ThreadPoolQueue>(2),
                                    .parallel = true,
                                    .disk = disk});
    }

    // Real encodings on real workers; a sanitizer build on a busy machine takes its time.
    bool turnUntil(const std::function<bool()>& done) {
        return testsupport::pollUntil(
            [&] {
                loop.poll();
                return done();
            },
            std::chrono::seconds(60));
    }

    std::optional<std::string> encodeOnce(AppIconEncoder& icons, const fs::path& file) {
        // The outer optional says whether the callback has run, the inner one whether the file has
        // an icon. A time-out fails the test and returns no icon, just as a broken file does.
        std::optional<std::optional<std::string>> answer;
        icons.encode(file, [&](std::optional<std::string> icon) { answer = std::move(icon); });
        EXPECT_TRUE(turnUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::nullopt);
    }

    std::optional<std::string> expected(const fs::path& file) {
        const auto bytes = readFile(file);
        return encodeAppIcon(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Declared before the two paths because their initialisers call folder.path(). The cache lies
    // two folders deep, and neither is made here, so the first store has to create both.
    testsupport::TemporaryDirectory folder;
    fs::path icon = folder.path() / "player.png";
    fs::path cache = folder.path() / "cache" / "Orvanta";
    base::MainLoop loop;
};

TEST_F(AppIconEncoderTest, EncodesEachVersionOfAFileOnceAcrossRequestsAndStarts) {
    writeIcon(icon, 1);
    const auto first = expected(icon);
    ASSERT_TRUE(first);
    {
        auto icons = encoder(AppIconDiskCache(cache));
        // Two requests at once share one encoding; a later one is answered from memory.
        int answered = 0;
        for (int i = 0; i < 2; ++i) {
            icons->encode(icon, [&](std::optional<std::string> text) {
                EXPECT_EQ(text, first);
                ++answered;
            });
        }
        EXPECT_EQ(answered, 0) << "never answered before encode returns";
        ASSERT_TRUE(turnUntil([&] { return answered == 2; }));
        EXPECT_EQ(encodeOnce(*icons, icon), first);
        // Three requests but one run: the second joined the first while it was under way, which
        // does not count as a memory hit, and the third is the single hit.
        EXPECT_EQ(icons->statistics().ladderRuns, 1u);
        EXPECT_EQ(icons->statistics().memoryHits, 1u);
    }
    {
        // The next start finds it on disk.
        auto icons = encoder(AppIconDiskCache(cache));
        EXPECT_EQ(encodeOnce(*icons, icon), first);
        EXPECT_EQ(icons->statistics().ladderRuns, 0u);
        EXPECT_EQ(icons->statistics().diskHits, 1u);

        // An edited file is a new version, in memory and on disk.
        writeIcon(icon, 2);
        // Moves the modification time on by five seconds, so the edit shows even where both writes
        // fall within one step of the file system's clock.
        fs::last_write_time(icon, fs::last_write_time(icon) + std::chrono::seconds(5));
        const auto second = expected(icon);
        ASSERT_TRUE(second);
        ASSERT_NE(second, first);
        EXPECT_EQ(encodeOnce(*icons, icon), second);
        EXPECT_EQ(icons->statistics().ladderRuns, 1u);
    }
    auto icons = encoder(AppIconDiskCache(cache));
    EXPECT_EQ(encodeOnce(*icons, icon), expected(icon));
    EXPECT_EQ(icons->statistics().ladderRuns, 0u);
}

TEST_F(AppIconEncoderTest, AMissingOrUnreadableIconFileHasNoIcon) {
    auto icons = encoder(AppIconDiskCache(cache));
    EXPECT_EQ(encodeOnce(*icons, folder.path() / "absent.png"), std::nullopt);
    writeFile(icon, "not an image");
    EXPECT_EQ(encodeOnce(*icons, icon), std::nullopt);
    // The failed ladder is remembered too, so a broken icon costs one attempt per version.
    EXPECT_EQ(encodeOnce(*encoder(AppIconDiskCache(cache)), icon), std::nullopt);
    // The one run belongs to the unreadable file: asking for the absent one started none, and the
    // encoder made in between counts for itself.
    EXPECT_EQ(icons->statistics().ladderRuns, 1u);
}

TEST_F(AppIconEncoderTest, ADamagedOrForeignCacheFileIsIgnoredAndReplaced) {
    writeIcon(icon, 3);
    writeIcon(folder.path() / "other.png", 4);
    const auto good = expected(icon);
    const AppIconDiskCache disk(cache);
    const auto key = *AppIconDiskCache::keyOf(icon);
    const auto otherKey = *AppIconDiskCache::keyOf(folder.path() / "other.png");
    ASSERT_TRUE(disk.store(key, {good}));
    ASSERT_TRUE(disk.store(otherKey, {expected(folder.path() / "other.png")}));
    const auto valid = readFile(disk.fileFor(key));

    // A body that passes the checksum but does not hold a bounded Base64 icon.
    auto checked = [&](std::string body) {
        // The SHA-256 is taken over the whole body and appended in hex as the last line, so these
        // entries get past the checksum and must be refused for their content.
        const auto digest =
            base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
        return body + base::hexEncode(digest) + "\n";
    };
    const auto header = valid.substr(0, valid.find("icon\n"));
    // The other file's entry is intact, so it has to be refused for belonging to another key. The
    // oversized image is well-formed Base64, since 32760 is a multiple of four, and would decode
    // to 24570 bytes; it is there to be refused for its size.
    const struct {
        const char* what;
        std::string contents;
    } cases[] = {
        {"empty", ""},
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"one character changed",
         [&] {
             auto text = valid;
             text[text.size() / 2] ^= 1;
             return text;
         }()},
        {"another file's entry", readFile(disk.fileFor(otherKey))},
        {"another program's file", "\x89PNG\r\n\x1a\n garbage"},
        {"not Base64", checked(header + "icon\n!!!!\n")},
        {"an image too large to be an icon", checked(header + "icon\n" + std::string(32760, 'A') + "\n")},
        {"an unknown kind", checked(header + "wide\n\n")},
    };
    for (const auto& [what, contents] : cases) {
        SCOPED_TRACE(what);
        // Each case overwrites the same cache file, and a fresh encoder keeps memory from hiding
        // it. The bad entry must read as absent, cost one run, and be replaced by a good one.
        writeFile(disk.fileFor(key), contents);
        EXPECT_FALSE(disk.find(key));
        auto icons = encoder(disk);
        EXPECT_EQ(encodeOnce(*icons, icon), good);
        EXPECT_EQ(icons->statistics().ladderRuns, 1u);
        const auto replaced = disk.find(key);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->icon, good);
    }
}

TEST_F(AppIconEncoderTest, AMissingUnwritableOrFullCacheFolderStillGivesTheIcon) {
    writeIcon(icon, 5);
    const auto good = expected(icon);
    writeFile(folder.path() / "a-file", "x");
    const struct {
        const char* what;
        AppIconDiskCache disk;
    } cases[] = {
        {"missing: made on the first store", AppIconDiskCache(folder.path() / "new" / "Orvanta")},
        {"cannot be made: a file stands in the way", AppIconDiskCache(folder.path() / "a-file" / "Orvanta")},
        {"bound smaller than one icon", AppIconDiskCache(folder.path() / "small", 100)},
    };
    for (const auto& [what, disk] : cases) {
        SCOPED_TRACE(what);
        auto icons = encoder(disk);
        EXPECT_EQ(encodeOnce(*icons, icon), good);
        EXPECT_EQ(encodeOnce(*icons, icon), good);
        EXPECT_EQ(icons->statistics().ladderRuns, 1u);
    }
    EXPECT_TRUE(AppIconDiskCache(folder.path() / "new" / "Orvanta").find(*AppIconDiskCache::keyOf(icon)));

    // A disk that refuses the write half-way: nothing half-written is left to be trusted later.
    const auto full = folder.path() / "full";
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which would end the process by default; ignored, it
    // leaves the write to fail with an error that the store can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // Only the soft limit drops, so it can be raised again without privilege. At 64 bytes even the
    // checksum line, 64 hex digits and a line break, does not fit.
    tiny.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    {
        auto icons = encoder(AppIconDiskCache(full));
        EXPECT_EQ(encodeOnce(*icons, icon), good);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(AppIconDiskCache(full).find(*AppIconDiskCache::keyOf(icon)));
    std::size_t leftOver = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(full)) ++leftOver;
    EXPECT_EQ(leftOver, 0u) << "the partial write is removed";
}

// The icons tell which apps the user has: under any umask the folders made for them and every file
// in them are the user's alone, as is everything else the program writes.
TEST_F(AppIconEncoderTest, TheDiskCacheIsPrivateWhateverTheUmask) {
    writeIcon(icon, 6);
    // With nothing masked, the modes come out exactly as the code asks for them. The umask is the
    // whole process's, so the result is kept and checked once it is restored: a failed assertion
    // would leave the test early.
    const auto saved = ::umask(0);
    const AppIconDiskCache disk(cache);
    const bool stored = disk.store(*AppIconDiskCache::keyOf(icon), {expected(icon)});
    ::umask(saved);
    ASSERT_TRUE(stored);
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(cache.parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(cache), fs::perms::owner_all);
    EXPECT_EQ(mode(disk.fileFor(*AppIconDiskCache::keyOf(icon))),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AppIconEncoderTest, TheDiskCacheKeepsToItsBoundDroppingTheLeastRecentlyUsed) {
    std::vector<fs::path> files;
    for (unsigned i = 0; i < 3; ++i) {
        files.push_back(folder.path() / ("icon" + std::to_string(i) + ".png"));
        writeIcon(files.back(), 10 + i);
    }
    const auto entrySize = [&](const fs::path& file) {
        AppIconDiskCache sizing(folder.path() / "sizing");
        sizing.store(*AppIconDiskCache::keyOf(file), {expected(file)});
        return fs::file_size(sizing.fileFor(*AppIconDiskCache::keyOf(file)));
    };
    // One byte less than all three entries: any two fit, and the third store must drop exactly
    // one. With entries of 100 bytes the bound would be 299.
    const auto bound = entrySize(files[0]) + entrySize(files[1]) + entrySize(files[2]) - 1;
    const AppIconDiskCache disk(cache, bound);
    const auto keyOf = [](const fs::path& file) { return *AppIconDiskCache::keyOf(file); };
    ASSERT_TRUE(disk.store(keyOf(files[0]), {expected(files[0])}));
    ASSERT_TRUE(disk.store(keyOf(files[1]), {expected(files[1])}));
    // Make the first the older one, then use it: the second becomes the one to go.
    fs::last_write_time(disk.fileFor(keyOf(files[0])),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(disk.fileFor(keyOf(files[1])),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // A find counts as a use. Without this one the first file, two hours old, would be dropped
    // instead of the second.
    ASSERT_TRUE(disk.find(keyOf(files[0])));
    ASSERT_TRUE(disk.store(keyOf(files[2]), {expected(files[2])}));
    EXPECT_TRUE(disk.find(keyOf(files[0])));
    EXPECT_FALSE(disk.find(keyOf(files[1])));
    EXPECT_TRUE(disk.find(keyOf(files[2])));
}

// Runs the work on a thread of its own and says the niceness that thread had after it.
class NicenessReadingQueue final : public base::BackgroundQueue {
public:
    void submit(std::function<void()> work) override {
        // Reads the niceness after the work and on the same thread, since Linux keeps it per
        // thread and the work may change its own.
        pool_.submit([this, work = std::move(work)] {
            work();
            niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        });
    }
    // -100 lies outside the range of niceness, -20 to 19, and so means that nothing has been read
    // yet.
    std::atomic<int> niceness{-100};

private:
    base::ThreadPoolQueue pool_{1};
};

TEST_F(AppIconEncoderTest, OwnWorkersYieldToTheMainLoopAndLentOnesKeepTheirPriority) {
    writeIcon(icon, 3);
    const int processNiceness = ::getpriority(PRIO_PROCESS, 0);
    for (const bool own : {false, true}) {
        auto queue = std::make_shared<NicenessReadingQueue>();
        AppIconEncoder icons(AppIconEncoder::Options{.loop = loop, .workers = queue, .ownWorkers = own});
        EXPECT_EQ(encodeOnce(icons, icon), expected(icon));
        // The icon can arrive before the wrapper has read the niceness, so the reading is waited
        // for separately.
        ASSERT_TRUE(turnUntil([&] { return queue->niceness != -100; }));
        // The larger number wins for own workers: a process that already runs nicer than
        // ownWorkerNiceness is not given more priority.
        EXPECT_EQ(queue->niceness,
                  own ? std::max(AppIconEncoder::ownWorkerNiceness, processNiceness) : processNiceness)
            << (own ? "own workers" : "lent workers");
    }
}

}  // namespace
