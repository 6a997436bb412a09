#pragma once
// Runs the Node peers of tests/interop/parquet/ (DuckDB, parquet-wasm, apache-arrow).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace zelto::manifest_io::testing {

inline std::filesystem::path interop_dir() { return std::filesystem::path(ZELTO_SOURCE_DIR) / "tests/interop"; }

// The peers need Node and the packages that scripts/install-deps installs with npm ci.
inline bool node_peers_available() {
  if (!std::filesystem::exists(interop_dir() / "node_modules/@duckdb/node-api")) return false;
  if (!std::filesystem::exists(interop_dir() / "node_modules/parquet-wasm")) return false;
  return std::system("node --version >/dev/null 2>&1") == 0;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

struct NodeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// node tests/interop/parquet/<script> args..., its output captured in files of `scratch`.
inline NodeRun run_node(const std::string& script, const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  std::string cmd = "node " + shell_quote((interop_dir() / "parquet" / script).string());
  for (const auto& a : args) cmd += " " + shell_quote(a);
  auto out = scratch / (script + ".out");
  auto err = scratch / (script + ".err");
  cmd += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string()) + " </dev/null";
  NodeRun run;
  run.status = std::system(cmd.c_str());
  run.out = zelto::testing::read_text(out);
  run.err = zelto::testing::read_text(err);
  return run;
}

}  // namespace zelto::manifest_io::testing
