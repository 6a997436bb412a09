#pragma once
// Reads a Parquet manifest file from the real disk, for tests that check what a flow wrote.
#include <filesystem>

#include "manifest_io/parquet_reader.hpp"
#include "storage/local.hpp"

namespace zelto::testing {

inline Result<manifest::Table> read_manifest_file(const std::filesystem::path& path) {
  storage::DiskStorage disk;
  return manifest_io::read_parquet_manifest(disk, path);
}

}  // namespace zelto::testing
