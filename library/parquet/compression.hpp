#pragma once
// Page compression: every codec of the format but LZO.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "parquet/types.hpp"

namespace zelto::parquet {

// Appends the compressed form of `input` to `out`. `level` < 0 picks the codec's default.
// LZ4 (the deprecated codec) is written with the Hadoop framing that readers expect of it.
Result<void> compress(Codec codec, std::string_view input, std::string& out, int level = -1);

// Decompresses `input` into exactly `expected_size` bytes; anything else is a `Parquet` error.
// Memory grows only with what the codec really produces (or, for codecs with a bounded
// expansion, up to what the input could possibly expand to), never with the declared size alone.
Result<std::string> decompress(Codec codec, std::string_view input, std::size_t expected_size);

}  // namespace zelto::parquet
