// Verification of update packages signed with minisign (Ed25519).
//
// Both inputs are base64 texts of whole minisign files: the public key file (a comment line and
// a key line) and the signature file (an untrusted comment, the signature line, the trusted
// comment and the global signature over signature and trusted comment). Legacy signatures (over
// the data) and prehashed ones (over the BLAKE2b-512 hash of the data) are both accepted.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fw {

// Checks the signature and the global signature of a minisign signature file against `data` and
// returns the trusted comment (the text after "trusted comment: ").
Result<std::string> verify_minisign(std::span<const std::uint8_t> data,
                                    std::string_view signature_base64,
                                    std::string_view pubkey_base64);

// The version that a trusted comment names: its fields are separated by tabs, and the first field
// that begins with "version:" gives the text after that prefix. None when no field does.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment);

// The "version:" rule of the trusted comment: it must name a version (signed_version_field), and
// that version must be `announced_version` (leading 'v's ignored, every part of the semantic
// version equal; texts that are no semantic version must be equal as they stand). A comment
// without such a field is refused.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version);

// Verifies `data` against a minisign signature file given as base64 of its four lines, with the
// public key given as base64 of the two-line key file; then applies the trusted-comment
// "version:" rule against `announced_version`. Errors carry the texts the updater shows.
Status verify_update_signature(std::span<const std::uint8_t> data,
                               std::string_view signature_base64, std::string_view pubkey_base64,
                               std::string_view announced_version);

} // namespace fw
