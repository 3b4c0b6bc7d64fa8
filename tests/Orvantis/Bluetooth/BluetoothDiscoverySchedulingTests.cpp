/*
 * Tests the small parts that turn a flood of radio readings into few updates, plus the device
 * value they describe. The three timed parts batch discoveries, expire devices and limit how often
 * a signal level is published. Each runs on a virtual loop, so time moves only when a test
 * advances it and exact firing times can be compared. Times are measured from the clock's value at
 * the start of the test, which need not be zero.
 */
#include <gtest/gtest.h>

#include "Orvantis/Bluetooth/BLEDevice.hpp"
#include "Orvantis/Bluetooth/BluetoothDiscoveryExpiry.hpp"
#include "Orvantis/Bluetooth/BluetoothDiscoveryUpdates.hpp"
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"
#include "Orvantis/Bluetooth/BluetoothRSSIPublisher.hpp"
#include "Support/VirtualLoop.hpp"

namespace bluetoothtests {
namespace {

TEST(BLEDeviceTests, SignalLevelsFollowTheTableAndPositiveReadingsAreVeryWeak) {
    // Each pair of neighbours pins a boundary: -50 is still level 0 and -51 already level 1, with
    // further steps after -60, -70 and -80. The positive 5 and 127 get level 4, although as plain
    // numbers they lie above -50.
    const std::pair<std::int64_t, int> cases[] = {{0, 0},   {-50, 0}, {-51, 1}, {-60, 1}, {-61, 2}, {-70, 2},
                                                  {-71, 3}, {-80, 3}, {-81, 4}, {127, 4}, {5, 4}};
    for (const auto& [rssi, level] : cases) {
        BLEDevice device{.id = deviceId(1), .lastRSSI = rssi};
        EXPECT_EQ(device.signalLevel(), level) << rssi;
    }
    EXPECT_EQ(BLEDevice::signalLevelTextKey(4), "bluetooth.signal.veryWeak");
}

TEST(BLEDeviceTests, IdentityIsTheIdentifierAndNamelessDevicesShowItsFirstCharacters) {
    BLEDevice a{.id = deviceId(7), .name = "", .lastRSSI = -40};
    BLEDevice b{.id = deviceId(7), .name = "Other", .lastRSSI = -90};
    // Name and signal level differ, yet the two are equal because the identifiers match.
    EXPECT_EQ(a, b);
    auto unknown = [](const std::string& prefix) { return "Unknown (" + prefix + ")"; };
    // The prefix is the first eight hex digits of the identifier, which the fixture builds from
    // the bytes 12 34 56 78.
    EXPECT_EQ(a.displayName(unknown), "Unknown (12345678)");
    EXPECT_EQ(b.displayName(unknown), "Other");
}

TEST(BLEDeviceTests, JsonKeepsMacAddressOptionalAndEveryOtherKeyRequired) {
    BLEDevice device{
        .id = deviceId(3), .name = "Phone", .lastRSSI = -61, .lastSeen = 1.5e9, .isMonitored = true};
    auto json = device.toJson();
    EXPECT_FALSE(json.contains("macAddress"));
    auto decoded = BLEDevice::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, "Phone");
    EXPECT_FALSE(decoded->macAddress);
    // Removing one required key makes the whole decode fail; no default is filled in.
    json.erase("isMonitored");
    EXPECT_FALSE(BLEDevice::fromJson(json));
}

TEST(BluetoothDiscoveryUpdatesTests, BatchesArriveQuarterSecondAfterTheirFirstRecordAndKeepNames) {
    testsupport::VirtualLoop loop;
    std::vector<std::pair<double, BluetoothDiscoveryUpdates::Batch>> batches;
    BluetoothDiscoveryUpdates updates(loop.clock,
                                      [&](auto batch) { batches.emplace_back(loop.clock.uptime(), batch); });
    const double start = loop.clock.uptime();
    updates.record(deviceId(1), -70, "Phone");
    loop.advance(0.1);
    updates.record(deviceId(1), -65, std::nullopt);
    loop.advance(0.1);
    updates.record(deviceId(1), -60, "");
    // 0.1 + 0.1 + 0.05 reaches 0.25 s after the first record. The two later records did not push
    // the delivery back.
    loop.advance(0.05);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_DOUBLE_EQ(batches[0].first, start + 0.25);
    const auto sample = batches[0].second.at(deviceId(1));
    // The latest level wins, but the name survives: neither a missing name nor an empty one
    // replaces "Phone".
    EXPECT_EQ(sample.rssi, -60);
    EXPECT_EQ(sample.name, "Phone");

    // A steady stream is handed over every 0.25 s, counted from each batch's first record.
    updates.record(deviceId(2), -50, std::nullopt);
    loop.advance(0.2);
    updates.record(deviceId(2), -51, std::nullopt);
    loop.advance(0.05);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_DOUBLE_EQ(batches[1].first, start + 0.5);
    EXPECT_FALSE(batches[1].second.contains(deviceId(1)));
    // This opens a third batch, and the reset throws it away before it is due, so the full second
    // that follows delivers nothing.
    updates.record(deviceId(2), -52, std::nullopt);
    updates.reset();
    loop.advance(1);
    EXPECT_EQ(batches.size(), 2u);
}

TEST(BluetoothDiscoveryExpiryTests, OneTimerServesTheEarliestDeadline) {
    testsupport::VirtualLoop loop;
    std::vector<std::vector<base::Uuid>> expired;
    BluetoothDiscoveryExpiry expiry(loop.clock, [&](auto ids) { expired.push_back(ids); });
    const double start = loop.clock.uptime();

    // Two deadlines passing together are reported in one call.
    expiry.schedule(deviceId(1), 5);
    expiry.schedule(deviceId(2), 5);
    loop.advance(5);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].size(), 2u);

    // Extending the awaited deadline: the old fire finds nothing due and re-arms for the new one.
    expiry.schedule(deviceId(3), 2);
    loop.advance(1);
    expiry.schedule(deviceId(3), 4);
    // The device was due at 5 + 2 = 7 and is moved at 6 to 6 + 4 = 10. The timer keeps its earlier
    // time until it fires.
    EXPECT_DOUBLE_EQ(*expiry.scheduledDeadline(), start + 7);
    loop.advance(1);
    EXPECT_EQ(expired.size(), 1u);
    EXPECT_DOUBLE_EQ(*expiry.scheduledDeadline(), start + 10);
    loop.advance(3);
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[1], std::vector{deviceId(3)});

    // A negative delay expires at the next fire, which comes at once.
    expiry.schedule(deviceId(4), -3);
    // Polling without advancing the clock is enough, since the deadline already lies in the past.
    // With nothing left to wait for, no timer remains.
    loop.poll();
    ASSERT_EQ(expired.size(), 3u);
    EXPECT_FALSE(expiry.scheduledDeadline());
}

TEST(BluetoothRSSIPublisherTests, PublishesChangesAtMostOncePerInterval) {
    testsupport::VirtualLoop loop;
    std::vector<std::pair<double, std::int64_t>> published;
    BluetoothRSSIPublisher<std::int64_t> publisher(
        loop.clock, 0.25, [&](std::int64_t v) { published.emplace_back(loop.clock.uptime(), v); });
    const double start = loop.clock.uptime();
    // The first value goes out at once. The -62 at 0.1 s falls inside the interval and is held
    // until 0.25 s, which gives two entries.
    publisher.publish(-60);
    loop.advance(0.1);
    publisher.publish(-62);
    loop.advance(0.15);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_DOUBLE_EQ(published[1].first, start + 0.25);
    EXPECT_EQ(published[1].second, -62);
    // Equal to the last published value, so it is not sent again even after a full second.
    publisher.publish(-62);
    loop.advance(1);
    EXPECT_EQ(published.size(), 2u);

    // Back to the published value within the interval: nothing is published, nothing waits.
    publisher.publish(-70);
    ASSERT_EQ(published.size(), 3u);
    loop.advance(0.1);
    publisher.publish(-65);
    EXPECT_TRUE(publisher.hasPendingFire());
    publisher.publish(-70);
    EXPECT_FALSE(publisher.hasPendingFire());
    loop.advance(1);
    EXPECT_EQ(published.size(), 3u);

    // By now the interval has run out, and only the remembered value would hold back another -70.
    // Resetting forgets it, so the same number is published again.
    publisher.reset();
    publisher.publish(-70);
    EXPECT_EQ(published.size(), 4u);

    // With a negative interval nothing is held back: two different values in a row both go out
    // without the clock moving, taking the count from 4 to 6.
    BluetoothRSSIPublisher<std::int64_t> immediate(loop.clock, -1,
                                                   [&](std::int64_t v) { published.emplace_back(0, v); });
    immediate.publish(-1);
    immediate.publish(-2);
    EXPECT_EQ(published.size(), 6u);
}

}  // namespace
}  // namespace bluetoothtests
