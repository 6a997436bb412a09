/*
 * Turns the format's enum codes into the upper-case names that the format uses, for messages, and
 * builds this module's error value.
 */
#include "parquet/types.hpp"

#include "core/debug.hpp"

namespace zelto::parquet {

std::string_view physical_type_name(PhysicalType type) {
  switch (type) {
    case PhysicalType::Boolean: return "BOOLEAN";
    case PhysicalType::Int32: return "INT32";
    case PhysicalType::Int64: return "INT64";
    case PhysicalType::Int96: return "INT96";
    case PhysicalType::Float: return "FLOAT";
    case PhysicalType::Double: return "DOUBLE";
    case PhysicalType::ByteArray: return "BYTE_ARRAY";
    case PhysicalType::FixedLenByteArray: return "FIXED_LEN_BYTE_ARRAY";
  }
  // A code read from a file can fall outside the enum, so every switch has a fallback after it.
  return "UNKNOWN";
}

std::string_view codec_name(Codec codec) {
  switch (codec) {
    case Codec::Uncompressed: return "UNCOMPRESSED";
    case Codec::Snappy: return "SNAPPY";
    case Codec::Gzip: return "GZIP";
    case Codec::Lzo: return "LZO";
    case Codec::Brotli: return "BROTLI";
    case Codec::Lz4: return "LZ4";
    case Codec::Zstd: return "ZSTD";
    case Codec::Lz4Raw: return "LZ4_RAW";
  }
  return "UNKNOWN";
}

std::string encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Plain: return "PLAIN";
    case Encoding::PlainDictionary: return "PLAIN_DICTIONARY";
    case Encoding::Rle: return "RLE";
    case Encoding::BitPacked: return "BIT_PACKED";
    case Encoding::DeltaBinaryPacked: return "DELTA_BINARY_PACKED";
    case Encoding::DeltaLengthByteArray: return "DELTA_LENGTH_BYTE_ARRAY";
    case Encoding::DeltaByteArray: return "DELTA_BYTE_ARRAY";
    case Encoding::RleDictionary: return "RLE_DICTIONARY";
    case Encoding::ByteStreamSplit: return "BYTE_STREAM_SPLIT";
  }
  // encoding_name returns std::string so that an unknown code can show its number, for example
  // "encoding 1".
  return "encoding " + std::to_string(static_cast<int>(encoding));
}

Error parquet_error(std::string message) {
  // The debug text quotes the message inside General(...), while the message itself goes unchanged
  // into the Cause.
  std::string debug = "General(" + debug_quote(message) + ")";
  return Error::wrap(ErrorKind::Parquet, Cause{std::move(message), std::move(debug), 0});
}

}  // namespace zelto::parquet
