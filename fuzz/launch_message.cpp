// Launch hand-over messages: fw::decode_launch on any bytes, and fw::encode_launch of a launch
// built from them.
//
// - A message that decodes is exactly the encoding of what it decoded to (strict: one whole
//   message, nothing after it), so decoding that encoding gives the same launch back, and the
//   decoded texts hold no more bytes than the message carries (a count or length that claims
//   more is refused before anything is allocated for it; libFuzzer's malloc limit would report
//   an allocation of that size).
// - Any launch, with any bytes in its texts, encodes to a message that decodes back to it.
#include "check.hpp"
#include "framework/plugins/single_instance.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto launch = fw::decode_launch(bytes)) {
        const std::string again = fw::encode_launch(*launch);
        CT_FUZZ_CHECK(again == bytes);
        CT_FUZZ_CHECK(fw::decode_launch(again) == launch);
        std::size_t carried = 8 + launch->cwd.size();
        for (const auto& a : launch->args)
            carried += 4 + a.size();
        CT_FUZZ_CHECK(carried == size);
    }

    // The same bytes as a launch: NUL-separated texts, the first the working folder.
    fw::LaunchInfo built;
    std::string_view rest = bytes;
    const auto first = rest.find('\0');
    built.cwd = std::string(rest.substr(0, first));
    while (first != std::string_view::npos) {
        rest.remove_prefix(rest.find('\0') + 1);
        const auto end = rest.find('\0');
        built.args.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
    }
    const std::string message = fw::encode_launch(built);
    CT_FUZZ_CHECK(fw::decode_launch(message) == built);
    // A message cut short, or followed by anything, is refused.
    CT_FUZZ_CHECK(!fw::decode_launch(std::string_view(message).substr(0, message.size() - 1)));
    CT_FUZZ_CHECK(!fw::decode_launch(message + '\0'));
    return 0;
}
