// Brotli streams: fw::brotli_decode on any bytes.
//
// - It gives the same verdict and bytes as the library's decoder fed the whole input at once:
//   reading through 4,096-byte buffers changes nothing, truncated input and bytes after the end
//   of the stream fail.
// - The input, compressed by the library's encoder, decodes back to itself.
#include "check.hpp"
#include "framework/assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The asset table holds a few hundred kilobytes; streams that expand past this are skipped
// rather than decoded in full.
constexpr std::size_t max_output = std::size_t{16} << 20;

struct Reference {
    bool too_large = false;
    std::optional<Bytes> out;
};

Reference reference_decode(std::span<const std::uint8_t> in) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    CT_FUZZ_CHECK(state != nullptr);
    Bytes out;
    std::size_t avail_in = in.size();
    const std::uint8_t* next_in = in.data();
    for (;;) {
        std::size_t avail_out = 0;
        const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, nullptr, nullptr);
        std::size_t n = 0;
        const std::uint8_t* chunk = BrotliDecoderTakeOutput(state.get(), &n);
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > max_output)
            return {true, std::nullopt};
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        if (result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0)
            return {false, std::move(out)};
        return {}; // an error, input left after the end, or a truncated stream
    }
}

Bytes encode(std::span<const std::uint8_t> in, int quality, int window_bits) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    CT_FUZZ_CHECK(size != 0);
    Bytes out(size);
    CT_FUZZ_CHECK(BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, in.size(),
                                        in.data(), &size, out.data()) == BROTLI_TRUE);
    out.resize(size);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    const Reference expected = reference_decode(input);
    if (!expected.too_large)
        CT_FUZZ_CHECK(fw::brotli_decode(input) == expected.out);

    // The first two bytes pick the encoder's settings; quality stays at the fast levels, which
    // keeps a run at thousands of inputs a second (the seeds hold streams of the top level).
    const int quality = size > 0 ? data[0] % 4 : 1;
    const int window_bits = size > 1 ? BROTLI_MIN_WINDOW_BITS + data[1] % 15 : 22;
    const auto decoded = fw::brotli_decode(encode(input, quality, window_bits));
    CT_FUZZ_CHECK(decoded.has_value());
    CT_FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), input.begin(), input.end()));
    return 0;
}
