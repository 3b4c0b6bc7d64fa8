/*
 * Reads the stored pairing document, its trust markers and the list of control keys, and turns
 * them into three counts and one reason for the log. describe only reads, so it has to run before
 * the data is wiped; afterwards it would count nothing. log then chooses its level and wording
 * from dropsAnything.
 */
#include "Orvantis/Pairing/DroppedPairingTrustReport.hpp"

#include "Base/Log.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"

namespace orvanta {

DroppedPairingTrustReport DroppedPairingTrustReport::describe(
    const platform::UserDefaults& defaults, const Keys& keys,
    const DeviceControlCredentialStoring& credentials) {
    DroppedPairingTrustReport report;
    const auto document = defaults.data(keys.document);
    if (document) {
        // A document that does not decode leaves both counts at 0, yet it still counts as present
        // when the reason is chosen below.
        if (const auto decoded = PairingDataV2::decode(*document)) {
            report.pairedDevices = decoded->pairedDevices.size();
            report.pendingCredentials = decoded->pendingCredentials.size();
        }
    }
    if (const auto stored = credentials.storedCredentialIDs()) report.controlKeys = stored->size();

    const auto version = defaults.object(keys.schemaVersion);
    // The order of the tests matters: an unfinished cleanup explains the state whatever markers
    // are left, and the last branch is reached only with a version present.
    if (defaults.boolean(keys.cleanupPending)) {
        report.reason = "a reset or change of the pairing data did not finish";
    } else if (!version && !document) {
        report.reason =
            "the settings hold no pairing data and no trust markers (a first start, or the settings "
            "file was deleted)";
    } else if (!version) {
        report.reason = "the trust markers " + keys.schemaVersion + " and " + keys.schemaEpoch +
                        " are missing (removed by hand, or the data predates them)";
    } else {
        // A missing epoch is printed as null instead of being left out.
        report.reason = "the pairing data is of an older trust schema (version " + version->dump() +
                        ", epoch " + defaults.object(keys.schemaEpoch).value_or(nullptr).dump() + ")";
    }
    return report;
}

bool DroppedPairingTrustReport::dropsAnything() const {
    // An unknown key count is taken as 1, so 0 phones, 0 pending credentials and a failed listing
    // still give true and a notice in the log.
    return pairedDevices > 0 || pendingCredentials > 0 || controlKeys.value_or(1) > 0;
}

void DroppedPairingTrustReport::log() const {
    const base::Logger logger("org.velmark.orvanta", "PairingTrust");
    if (!dropsAnything()) {
        logger.info("starting with no pairings: {}", base::pub(reason));
        return;
    }
    const std::string keys = controlKeys ? std::to_string(*controlKeys) : std::string("an unknown number of");
    logger.notice(
        "dropping every pairing because {}: {} paired phones, {} pending credentials and {} control keys are "
        "forgotten; the phones have to pair again",
        base::pub(reason), pairedDevices, pendingCredentials, base::pub(keys));
}

}  // namespace orvanta
