/*
 * Checks how keychain items kept in files are moved into the Secret Service, and which store a
 * session gets when it opens its keychain. Opening does the move: items are copied, a marker file
 * is left in the folder, and the item files are deleted. From then on the marker decides, so a
 * session that cannot reach the service gets failures instead of a new file store. The tests with
 * a rig must set the bus address before anything opens a keychain, while the last test calls the
 * move directly with a target in memory. In each test a separate FileKeychain on the same folder
 * shows what is left on disk.
 */
#include "Platform/Linux/DesktopKeychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Platform/Linux/SecretServiceKeychain.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Support/FileInspection.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using platform::FileKeychain;
using platform::KeychainMoveOutcome;
using platform::KeychainStatus;
using platform::SecretServiceKeychain;
using testsupport::bytesOf;
using KeyBytes = std::vector<std::uint8_t>;

// Zero bytes at both ends and two bytes that never occur in UTF-8: a store that handled the key as
// text would cut it short or alter it.
const KeyBytes signingKey{0x00, 0x01, 0xFE, 0xFF, 0x00};

// The two items belong to different services, so a move has to walk all services to find both. A
// failed ASSERT leaves only this helper, not the test that called it.
void putFileItems(FileKeychain& files) {
    ASSERT_EQ(files.add("org.velmark.Orvanta.appletv-remote.v1", "identity-and-controllers-v1", signingKey),
              KeychainStatus::success);
    ASSERT_EQ(files.add("org.velmark.orvanta.control-credentials", "0b8e1c2a-4f55-4d43-9b1e-0123456789ab",
                        bytesOf("0123456789abcdef0123456789abcdef")),
              KeychainStatus::success);
}

TEST(DesktopKeychain, FilesMoveOnceIntoTheSecretServiceAndAreDeletedAfterwards) {
    testsupport::Rig rig("keyring.sh");
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    testsupport::TemporaryDirectory dir;
    const auto folder = dir.path() / "keychain";
    FileKeychain files(folder);
    putFileItems(files);

    // The move is finished by the time this returns, so the checks below need no waiting.
    auto keychain = platform::openDesktopKeychain(folder);
    // The caller gets only the common interface, so the cast is what reveals which store was
    // chosen.
    ASSERT_TRUE(dynamic_cast<SecretServiceKeychain*>(keychain.get()));
    EXPECT_EQ(keychain->read("org.velmark.Orvanta.appletv-remote.v1", "identity-and-controllers-v1"),
              signingKey);
    // A newly made object is asked, so the answer cannot come from anything the opened keychain
    // keeps in its own members.
    EXPECT_EQ(SecretServiceKeychain().readFromService("org.velmark.orvanta.control-credentials",
                                                      "0b8e1c2a-4f55-4d43-9b1e-0123456789ab"),
              bytesOf("0123456789abcdef0123456789abcdef"));
    // Comparing with an empty vector also demands that the listing succeeded, since an error never
    // equals a value.
    EXPECT_EQ(files.storedItems(), std::vector<FileKeychain::StoredItem>{}) << "no secret is left in a file";
    EXPECT_TRUE(fs::exists(folder / platform::secretServiceMarkerName));

    // New items go to the keyring, never to a file, also at the next start.
    ASSERT_EQ(keychain->add("svc", "new", bytesOf("n")), KeychainStatus::success);
    // This opening finds the marker already in place and no files left to move.
    auto again = platform::openDesktopKeychain(folder);
    EXPECT_EQ(again->read("svc", "new"), bytesOf("n"));
    EXPECT_EQ(again->read("org.velmark.Orvanta.appletv-remote.v1", "identity-and-controllers-v1"),
              signingKey);
    EXPECT_EQ(files.storedItems(), std::vector<FileKeychain::StoredItem>{});
}

TEST(DesktopKeychain, AFileLeftBesideTheMarkerNeverReplacesTheKeyringItem) {
    testsupport::Rig rig("keyring.sh");
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    testsupport::TemporaryDirectory dir;
    const auto folder = dir.path() / "keychain";
    FileKeychain files(folder);
    // A move that stopped after its marker: one file was deleted, its item has changed since in the
    // keyring; another file was not deleted and the keyring lost its item.
    ASSERT_EQ(SecretServiceKeychain().store("svc", "changed", bytesOf("newer")), KeychainStatus::success);
    ASSERT_EQ(files.add("svc", "changed", bytesOf("older")), KeychainStatus::success);
    ASSERT_EQ(files.add("svc", "only-in-file", bytesOf("kept")), KeychainStatus::success);
    // Written after the adds because the folder has to exist by now: ofstream creates the file but
    // not its parent folder.
    std::ofstream(folder / platform::secretServiceMarkerName) << "moved\n";

    auto keychain = platform::openDesktopKeychain(folder);
    // Both stores hold this item, and the keyring's value wins. The next one is only in a file, so
    // it is copied over before its file goes. Either way no file remains.
    EXPECT_EQ(keychain->read("svc", "changed"), bytesOf("newer"));
    EXPECT_EQ(keychain->read("svc", "only-in-file"), bytesOf("kept"));
    EXPECT_EQ(files.storedItems(), std::vector<FileKeychain::StoredItem>{});
}

// The rig's bus works but nobody on it offers the Secret Service. The same folder is opened twice,
// first without the marker and then with it, and that alone changes the outcome from working files
// to failure.
TEST(DesktopKeychain, WithoutASecretServiceTheFilesStayOrNothingIsTakenForMissing) {
    testsupport::Rig rig("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    testsupport::TemporaryDirectory dir;
    const auto folder = dir.path() / "keychain";
    FileKeychain files(folder);
    putFileItems(files);

    auto keychain = platform::openDesktopKeychain(folder);
    EXPECT_TRUE(dynamic_cast<FileKeychain*>(keychain.get()));
    EXPECT_EQ(keychain->read("org.velmark.Orvanta.appletv-remote.v1", "identity-and-controllers-v1"),
              signingKey);
    // Without a marker, a later session that does have a keyring can still move these items.
    EXPECT_FALSE(fs::exists(folder / platform::secretServiceMarkerName));

    // Once the items have moved to a keyring, a session without one must not find them "missing"
    // (the TV remote would make a new identity) nor start a new store in files.
    std::ofstream(folder / platform::secretServiceMarkerName) << "moved\n";
    auto unreachable = platform::openDesktopKeychain(folder);
    // An error of its own kind, even for an item that was never stored, so the caller cannot
    // conclude that the item does not exist.
    EXPECT_EQ(unreachable->read("svc", "anything"), std::unexpected(KeychainStatus::failure));
    EXPECT_EQ(unreachable->add("svc", "anything", bytesOf("x")), KeychainStatus::failure);
    EXPECT_EQ(unreachable->accounts("svc"), std::unexpected(KeychainStatus::failure));
    // Still the two from putFileItems: the refused add wrote nothing.
    EXPECT_EQ(files.storedItems()->size(), 2u);
}

// The move against an in-memory target that fails in chosen ways: until every item has arrived
// intact, no file is deleted and no marker written.
TEST(DesktopKeychain, AnInterruptedMoveDeletesNoFile) {
    // The faults strike at different stages: while storing, when the copy read back is not the
    // same, and when it cannot be read back at all.
    enum class Fault { storeRefused, readBackDiffers, readBackFails };
    for (const auto fault : {Fault::storeRefused, Fault::readBackDiffers, Fault::readBackFails}) {
        SCOPED_TRACE(static_cast<int>(fault));
        testsupport::TemporaryDirectory dir;
        const auto folder = dir.path() / "keychain";
        const auto marker = folder / platform::secretServiceMarkerName;
        FileKeychain files(folder);
        putFileItems(files);
        const auto before = files.storedItems();

        platform::MemoryKeychain memory;
        // Counted only under storeRefused, because the && chain stops earlier for the other
        // faults. The first item gets through and the second is refused, which leaves the target
        // half filled for the retry.
        int stores = 0;
        bool faulty = true;
        const platform::KeychainMoveTarget target{
            .store =
                [&](std::string_view service, std::string_view account, std::span<const std::uint8_t> data) {
                    // The second item is the one that fails.
                    if (faulty && fault == Fault::storeRefused && ++stores == 2)
                        return KeychainStatus::failure;
                    // Removing first makes store a replacement, so the retry can store again what
                    // the failed attempt left behind.
                    memory.remove(service, account);
                    return memory.add(service, account, data);
                },
            .readBack = [&](std::string_view service,
                            std::string_view account) -> std::expected<KeyBytes, KeychainStatus> {
                auto held = memory.read(service, account);
                // Only the returned copy grows, for example the five-byte signing key to six
                // bytes. What the target holds stays correct.
                if (faulty && fault == Fault::readBackDiffers && held) held->push_back(0);
                if (faulty && fault == Fault::readBackFails) return std::unexpected(KeychainStatus::failure);
                return held;
            },
        };
        EXPECT_EQ(platform::moveFileKeychainItems(files, target, marker), KeychainMoveOutcome::keptInFiles);
        EXPECT_EQ(files.storedItems(), before);
        EXPECT_EQ(files.read("org.velmark.Orvanta.appletv-remote.v1", "identity-and-controllers-v1"),
                  signingKey);
        EXPECT_FALSE(fs::exists(marker));

        // The next start, with the fault gone, completes the move.
        faulty = false;
        // The target's functions capture by reference, so the same target now behaves without
        // fault.
        EXPECT_EQ(platform::moveFileKeychainItems(files, target, marker), KeychainMoveOutcome::moved);
        EXPECT_EQ(memory.read("org.velmark.Orvanta.appletv-remote.v1", "identity-and-controllers-v1"),
                  signingKey);
        EXPECT_EQ(files.storedItems(), std::vector<FileKeychain::StoredItem>{});
        EXPECT_TRUE(fs::exists(marker));
    }
}

}  // namespace
