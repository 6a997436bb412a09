#pragma once
// A package revision written into a bucket the way another client would (boto3 alone, JSON Lines
// manifest, top hash computed independently): tests/support/package_seed.py, from C++.
#include <map>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "checksum/codec.hpp"
#include "core/base64.hpp"
#include "moto_fixture.hpp"
#include "peer_process.hpp"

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
  const nlohmann::json request = {{"endpoint", moto.endpoint()},   {"access_key", moto.keys().access_key},
                                  {"secret_key", moto.keys().secret_key}, {"bucket", seed.bucket},
                                  {"namespace", seed.namespace_},  {"message", seed.message},
                                  {"files", files},                {"latest", seed.latest}};
  std::string out;
  const int status = run_capture({"python3", support_file("package_seed.py").string()}, request.dump(), &out);
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (status != 0 || !parsed.is_object()) {
    if (error) *error = "package_seed.py failed (" + std::to_string(status) + "): " + out;
    return nullptr;
  }
  return parsed;
}

}  // namespace zelto::testing
