/*
 * Judges a hello: it parses the payload, finds the key that signed it, then runs the checks in a
 * fixed order and reports the first failure as an error code. Nonces of accepted hellos are
 * remembered with their uptime and pruned at the start of each validation, so repeats are refused
 * while an entry lasts.
 */
#include "Orvantis/SecureControl/SecureControlHelloValidator.hpp"

#include <utility>

#include "Base/Crypto.hpp"
#include "Base/DeviceIdentifier.hpp"
#include "Base/Graphemes.hpp"
#include "Base/Json.hpp"

namespace orvanta {

void SecureControlHelloValidator::pruneRecentNonces() {
    const double cutoff = timeSource_.uptime() - nonceRetention;
    // An entry exactly as old as the retention time is kept; only older ones go.
    std::erase_if(recentNonces_, [cutoff](const auto& entry) { return entry.second < cutoff; });
}

SecureControlHelloValidation SecureControlHelloValidator::validate(std::span<const std::uint8_t> payload) {
    pruneRecentNonces();

    auto json = base::parseJson(base::toString(payload));
    if (!json) return {std::nullopt, "HELLO_INVALID", std::nullopt};
    auto decoded = ControlHello::fromJson(*json);
    if (!decoded) return {std::nullopt, "HELLO_INVALID", std::nullopt};

    SecureControlHelloValidation validation{std::move(*decoded), std::nullopt, std::nullopt};
    const ControlHello& hello = *validation.hello;

    // The key is looked for before the other checks so that their rejections can be signed.
    const auto candidates = credentials_.candidateControlKeys(hello.deviceID);
    const std::string signingText = hello.signingText();
    // A device may have several candidate keys; the first that verifies the signature is kept. If
    // none does, the checks below still run, so a wrong version is reported before a bad
    // signature.
    for (const auto& key : candidates) {
        if (base::verifyHMACSHA256Base64(hello.signature, signingText, key)) {
            validation.signingPSK = key;
            break;
        }
    }

    auto reject = [&validation](std::string code) {
        validation.errorCode = std::move(code);
        // Returns a copy that still holds the hello and any key found, so a present hello alone
        // does not mean acceptance.
        return validation;
    };
    if (hello.protocolVersion != supportedProtocolVersion) return reject("CONTROL_VERSION_UNSUPPORTED");
    if (!base::deviceIdentifiersMatch(hello.targetDeviceID, credentials_.deviceUUID()))
        return reject("WRONG_TARGET");
    const auto characters = base::graphemeCount(hello.nonce);
    // An empty, uncountable or overlong nonce shares the replay code. Length is counted in
    // graphemes, not bytes.
    if (hello.nonce.empty() || !characters || *characters > maximumNonceCharacters)
        return reject("HELLO_REPLAYED");
    if (recentNonces_.contains(hello.nonce)) return reject("HELLO_REPLAYED");
    if (!credentials_.hasUsableControlKey(hello.deviceID)) return reject("NOT_PAIRED");
    if (candidates.empty()) return reject("CONTROL_CREDENTIAL_REVOKED");
    // Must precede the command proof check, which dereferences the key.
    if (!validation.signingPSK) return reject("HELLO_SIGNATURE_INVALID");
    if (hello.commandProof && !base::verifyHMACSHA256Base64(*hello.commandProof, hello.commandProofText(),
                                                            *validation.signingPSK)) {
        return reject("HELLO_COMMAND_PROOF_INVALID");
    }

    // Recorded only after every check has passed, so a refused hello does not use up its nonce.
    recentNonces_[hello.nonce] = timeSource_.uptime();
    return validation;
}

}  // namespace orvanta
