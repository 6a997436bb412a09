#pragma once
// A package revision written into a bucket the way another client would (boto3 alone, JSON Lines
// manifest, top hash computed independently): tests/support/package_seed.py, from C++ (run by the
// moto launcher).
#include <map>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "checksum/codec.hpp"
#include "core/base64.hpp"
#include "moto_fixture.hpp"

namespace zelto::testing {

struct PackageSeed {
  std::string bucket;
  std::string namespace_;                    // "prefix/name"
  std::map<std::string, std::string> files;  // logical path -> content
  bool latest = true;                        // write the `latest` tag
  std::string message = "seed";
};

// The seeder's answer ({"top_hash", "rows", "manifest_key"}), or a JSON null with `error` set.
inline nlohmann::json seed_package(const MotoServer& moto, const PackageSeed& seed, std::string* error) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [path, content] : seed.files) {
    files[path] = base64_encode(std::string_view(content));
  }
  auto parsed = moto.seed({{"bucket", seed.bucket}, {"namespace", seed.namespace_}, {"message", seed.message},
                           {"files", files}, {"latest", seed.latest}});
  if (!parsed.is_object()) {
    if (error) *error = "the seeder failed: " + parsed.dump();
    return nullptr;
  }
  return parsed;
}

}  // namespace zelto::testing
