/*
 * Passes the message to openssl through a temporary file, and the key as hex on the command line,
 * then collects the encoded result from a pipe. Message bytes therefore never meet the shell's
 * quoting rules.
 */
#include "Support/ReferenceHmac.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

std::string referenceHmacSha256Base64(std::string_view message, std::span<const std::uint8_t> key) {
    TemporaryDirectory folder;
    auto input = folder.path() / "message";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl opens it.
    std::ofstream(input, std::ios::binary)
        .write(message.data(), static_cast<std::streamsize>(message.size()));
    std::string hexKey;
    static constexpr char digits[] = "0123456789abcdef";
    for (auto byte : key) {
        // The high half comes first, so the byte 0x3f becomes "3f" and 0x05 keeps its leading
        // zero.
        hexKey += digits[byte >> 4];
        hexKey += digits[byte & 0xF];
    }
    // An empty key cannot be given as hex to openssl; none of the tests needs one.
    std::string command = "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hexKey + " -binary '" +
                          input.string() + "' | base64 -w0";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run openssl");
    std::string output;
    char buffer[256];
    while (auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
    if (pclose(pipe) != 0) throw std::runtime_error("openssl failed");
    return output;
}

}  // namespace testsupport
