#pragma once
// Shared pieces of the credential-chain tests: an in-memory disk, the loopback peers (moto and
// the fakes of tests/support/aws_credential_fakes.py) and a test environment that never points
// anything at a non-loopback address.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "http/http.hpp"
#include "aws/chain.hpp"
#include "aws/environment.hpp"
#include "aws/files.hpp"
#include "json/value.hpp"

namespace zelto::aws_test {

using namespace zelto::aws;
namespace http = zelto::http;

// Files kept in memory; a path can be made to fail with an errno.
class MemoryFiles final : public Files {
 public:
  void put(const std::filesystem::path& p, std::string text) { files_[p.string()] = std::move(text); }
  void fail_with(const std::filesystem::path& p, int err) { failures_[p.string()] = err; }
  void remove(const std::filesystem::path& p) { files_.erase(p.string()); }
  Result<std::optional<std::string>> read(const std::filesystem::path& p) const override {
    if (auto f = failures_.find(p.string()); f != failures_.end()) return fail(Error::io_errno(f->second));
    auto it = files_.find(p.string());
    if (it == files_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

 private:
  std::map<std::string, std::string> files_;
  std::map<std::string, int> failures_;
};

struct MotoPeer {
  std::string url;
  std::string access_key;  // with --auth: an IAM user's key that moto checks signatures against
  std::string secret_key;
};

// Started once per test process, stopped at its end.
const MotoPeer& moto_with_auth();
const MotoPeer& moto_without_auth();
// The fakes' base URL, e.g. http://127.0.0.1:40123.
const std::string& fakes_url();
// Back to the fakes' defaults with an empty request log.
void reset_fakes();
void configure_fakes(const json::Value& settings);
// Requests the fakes received since the last reset: {method, path, headers}.
json::Value fake_requests();

const http::Client& test_http();

// HOME is a folder that does not exist on disk; the in-memory files live below it.
inline constexpr const char* kHome = "/home/chain-test";
inline const std::string kConfig = std::string(kHome) + "/.aws/config";
inline const std::string kCredentials = std::string(kHome) + "/.aws/credentials";

// AWS_EC2_METADATA_DISABLED=true and HOME; nothing else.
MapEnvironment base_env();
// Endpoints of the platform's fixed addresses, moved to loopback (the container base at the
// fakes, the metadata addresses at a closed loopback port).
CredentialEndpoints test_endpoints();

// A chain over these pieces (the five default sources).
ChainOptions options_for(const Environment& env, const Files& files, const Clock& clock = SystemClock::instance());

// Asks boto3 who the credentials are (STS GetCallerIdentity at the moto URL); returns the ARN
// or "ERROR: ..." .
std::string caller_arn(const MotoPeer& moto, const AwsCredentials& c);

}  // namespace zelto::aws_test
