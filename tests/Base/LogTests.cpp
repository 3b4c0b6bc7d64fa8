/*
 * Checks what reaches the log once a message is formatted, above all which arguments are shown and
 * which are replaced by a redaction mark. The fixture routes logging into a sink in memory, and
 * each test logs first and then reads the records back.
 */
#include <gtest/gtest.h>

#include "Base/Log.hpp"

namespace {

// Each test gets a fresh sink. The log sink is set globally, so it is reset afterwards to keep
// later tests from logging into this one.
struct CapturedLog : ::testing::Test {
    void SetUp() override { base::setLogSink(sink); }
    void TearDown() override { base::setLogSink(nullptr); }
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
};

TEST_F(CapturedLog, PrivateValuesAreRedacted) {
    const base::Logger log("org.velmark.orvanta", "instance");
    const std::string device = "5C6A1D8E-0000-4000-8000-000000000001";
    // A bare string is redacted by default, while numbers and booleans are shown. pub() and priv()
    // override this in either direction.
    log.info("device {} port {} ok {} name {} hidden {}", device, 8443, true,
             base::pub(std::string("public")), base::priv(42));
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "org.velmark.orvanta");
    EXPECT_EQ(records[0].category, "instance");
    EXPECT_EQ(records[0].level, base::LogLevel::info);
    EXPECT_EQ(records[0].message, "device <private> port 8443 ok true name public hidden <private>");
}

TEST_F(CapturedLog, SurplusPlaceholdersAndArgumentsAreHarmless) {
    const base::Logger log("s", "c");
    log.error("a {} b {}", 1);
    log.error("no placeholders", 1, 2);
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "a 1 b {}");
    EXPECT_EQ(records[1].message, "no placeholders");
}

}  // namespace
