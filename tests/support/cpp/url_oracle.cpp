/*
 * Runs URL cases through Node's WHATWG URL parser so that tests can compare its results with the
 * library's parser. `find_node` locates the executable on PATH, and `node_url_outcomes` writes the
 * cases as JSON into a temporary file. It runs tests/uri/url_oracle.mjs on that file through
 * `run_capture` and turns the JSON array it prints into one `UrlOutcome` per result.
 */
#include "url_oracle.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"

namespace zelto::testing {

// Lets gtest print a mismatching outcome; a failure prints only "failure".
std::ostream& operator<<(std::ostream& os, const UrlOutcome& o) {
  if (!o.ok) return os << "failure";
  return os << "href=" << o.href << " host=" << o.host << " pathname=" << o.pathname << " search=" << o.search
            << " hash=" << o.hash;
}

std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string dirs(path);
  std::size_t start = 0;
  // The <= bound also tests the segment after a trailing colon. Empty segments give a path with no
  // parent and are skipped, so "/usr/bin::/opt" checks /usr/bin/node and /opt/node. Only
  // regular-file status is checked, not the execute bit.
  while (start <= dirs.size()) {
    auto colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, colon - start)) / "node";
    std::error_code ec;
    if (!candidate.parent_path().empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    start = colon + 1;
  }
  return std::nullopt;
}

std::vector<UrlOutcome> node_url_outcomes(const std::vector<UrlCase>& cases) {
  auto node = find_node();
  if (!node) return {};
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases) {
    nlohmann::json setters = nlohmann::json::object();
    if (c.pathname) setters["pathname"] = utf8_decode_lossy(*c.pathname);
    if (c.hash) setters["hash"] = utf8_decode_lossy(*c.hash);
    // Each case becomes [input, base or null, setters]; only the input and setter values pass
    // through the lossy decode, while the base is sent as it is.
    input.push_back({utf8_decode_lossy(c.input), c.base ? nlohmann::json(*c.base) : nlohmann::json(nullptr), setters});
  }
  TempDir dir("zelto-url-oracle-");
  const auto file = dir.path() / "cases.json";
  std::ofstream(file, std::ios::binary) << input.dump();
  std::string output;
  run_capture({*node, std::string(ZELTO_SOURCE_DIR) + "/tests/uri/url_oracle.mjs", file.string()}, "", &output);
  std::vector<UrlOutcome> outcomes;
  // Parsing without exceptions turns bad output into a discarded value, so a Node that printed
  // nothing or garbage yields an empty list, as when Node is missing.
  const auto results = nlohmann::json::parse(output, nullptr, false);
  if (!results.is_array()) return {};
  for (const auto& r : results) {
    UrlOutcome o;
    // `at` throws when the script leaves out a field, and the script's exit status is ignored.
    o.ok = r.at("ok").get<bool>();
    if (o.ok) {
      o.href = r.at("href").get<std::string>();
      o.host = r.at("host").get<std::string>();
      o.pathname = r.at("pathname").get<std::string>();
      o.search = r.at("search").get<std::string>();
      o.hash = r.at("hash").get<std::string>();
    }
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

}  // namespace zelto::testing
