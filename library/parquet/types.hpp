/*
 * The writer and the Thrift code include these typed codes, the name functions render them in
 * messages, and parquet_error is the single way this module builds its failures.
 */
#pragma once
// The Parquet format's enumerations, with the numbers the file stores.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelto::parquet {

// These numbers are the ones stored in files, so neither the values nor the names tied to them may
// change.
enum class PhysicalType : std::int32_t {
  Boolean = 0, Int32 = 1, Int64 = 2, Int96 = 3, Float = 4, Double = 5, ByteArray = 6, FixedLenByteArray = 7,
};

enum class Repetition : std::int32_t { Required = 0, Optional = 1, Repeated = 2 };

enum class ConvertedType : std::int32_t {
  Utf8 = 0, Map = 1, MapKeyValue = 2, List = 3, Enum = 4, Decimal = 5, Date = 6, TimeMillis = 7,
  TimeMicros = 8, TimestampMillis = 9, TimestampMicros = 10, Uint8 = 11, Uint16 = 12, Uint32 = 13,
  Uint64 = 14, Int8 = 15, Int16 = 16, Int32 = 17, Int64 = 18, Json = 19, Bson = 20, Interval = 21,
};

// The codes are not contiguous: 1 is not listed, and encoding_name shows any unlisted code as a
// number.
enum class Encoding : std::int32_t {
  Plain = 0, PlainDictionary = 2, Rle = 3, BitPacked = 4, DeltaBinaryPacked = 5,
  DeltaLengthByteArray = 6, DeltaByteArray = 7, RleDictionary = 8, ByteStreamSplit = 9,
};

enum class Codec : std::int32_t {
  Uncompressed = 0, Snappy = 1, Gzip = 2, Lzo = 3, Brotli = 4, Lz4 = 5, Zstd = 6, Lz4Raw = 7,
};

enum class PageType : std::int32_t { DataPage = 0, IndexPage = 1, DictionaryPage = 2, DataPageV2 = 3 };

std::string_view physical_type_name(PhysicalType type);
std::string_view codec_name(Codec codec);
std::string encoding_name(Encoding encoding);

// Every failure of this module: the library error `Parquet` wrapping the codec's own message.
Error parquet_error(std::string message);

}  // namespace zelto::parquet
