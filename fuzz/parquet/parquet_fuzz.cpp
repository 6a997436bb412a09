// Fuzzes the Parquet reader through the manifest reader and the codec's whole-file read.
// Damaged input must fail with a Parquet or Arrow error, never crash, overrun or allocate without
// bound; a file that reads as a manifest must write back and read again to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manifest_io/parquet_reader.hpp"
#include "manifest_io/parquet_writer.hpp"
#include "parquet/reader.hpp"

using namespace zelto;

namespace {

// Small inputs cannot hold real files larger than this; the bounds keep each run short.
parquet::ReaderOptions options() {
  parquet::ReaderOptions o;
  o.max_page_size = 16 * 1024 * 1024;
  o.max_rows = 50000;
  return o;
}

void expect_reader_kind(const Error& e) {
  if (e.kind() != ErrorKind::Parquet && e.kind() != ErrorKind::Arrow) std::abort();
  (void)e.message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (auto file = parquet::FileReader::open(std::make_unique<parquet::MemorySource>(input), options())) {
    auto all = parquet::read_all(**file);
    if (!all) expect_reader_kind(all.error());
  } else {
    expect_reader_kind(file.error());
  }

  auto table = manifest_io::read_parquet_manifest(std::make_unique<parquet::MemorySource>(input), options());
  if (!table) {
    expect_reader_kind(table.error());
    return 0;
  }
  // Write the table back in our own form and read it again.
  auto sink = std::make_unique<parquet::MemorySink>();
  auto* bytes = sink.get();
  auto writer = manifest_io::build_manifest_writer(std::move(sink));
  if (!writer) std::abort();
  if (!manifest_io::write_header_row(*writer, table->header())) std::abort();
  auto rows = table->records().next();
  if (!rows) std::abort();
  // A JSON text read from the file always writes back; names too (they are UTF-8).
  if (!manifest_io::write_rows(*writer, *rows)) std::abort();
  std::string written;
  {
    auto w = std::move(*writer);
    // close_manifest_writer consumes the writer; the sink lives inside it, so copy before.
    if (!w.parquet().close()) std::abort();
    written = bytes->data();
  }
  auto again = manifest_io::read_parquet_manifest(std::make_unique<parquet::MemorySource>(written), options());
  if (!again || !(*again == *table)) std::abort();
  return 0;
}
