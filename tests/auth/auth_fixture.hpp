#pragma once
// A catalog test server, a data root and a log capture for the login and credentials tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog_fixture.hpp"
#include "core/debug.hpp"
#include "http/http.hpp"
#include "log_capture.hpp"
#include "peer_process.hpp"

namespace zelto::auth::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kAuth = "zelto_core::auth";
inline constexpr std::string_view kFiles = "zelto_core::io::storage::auth";

// The default answers of the test server, as they land in the files.
inline constexpr std::string_view kTokensJson =
    R"({"access_token":"access-token-a1","refresh_token":"refresh-token-r1","expires_at":"2030-01-01T00:00:00Z"})";
inline constexpr std::string_view kExpiration = "2031-02-03T04:05:06.789+01:00";
inline constexpr std::string_view kCredentialsJson =
    R"({"access_key":"ASIATESTKEY000000001","secret_key":"secret/access+key=1","token":"session-token-s1","expires_at":"2031-02-03T03:05:06.789Z"})";

struct Event {
  log::Level level;
  std::string target;
  std::string message;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << static_cast<int>(e.level) << " " << e.target << " " << e.message;
}

class AuthServerTest : public ::testing::Test {
 protected:
  AuthServerTest() { server.set_expiration(std::string(kExpiration)); }

  Host host() const { return server.host(); }
  std::string name() const { return server.host().to_string(); }
  fs::path auth_dir() const { return root.path() / ".auth" / name(); }
  fs::path tokens_file() const { return auth_dir() / "tokens.json"; }
  fs::path credentials_file() const { return auth_dir() / "credentials.json"; }
  static std::string quoted(const fs::path& p) { return debug_quote(p.string()); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Every entry of the host's auth folder, by name.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(auth_dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The events of the two auth targets, in order.
  std::vector<Event> events() const {
    std::vector<Event> out;
    for (const auto& r : logs.records()) {
      if (r.target == kAuth || r.target == kFiles) out.push_back({r.level, r.target, r.message});
    }
    return out;
  }
  // Every log message (any target) and the given texts, for the no-secret checks.
  std::string all_texts(const std::vector<std::string>& more = {}) const {
    std::string out;
    for (const auto& r : logs.records()) out += r.message + "\n";
    for (const auto& m : more) out += m + "\n";
    return out;
  }

  testing::CatalogServer server;
  testing::TempDir root{"zelto-auth-"};
  http::Client http = http::curl_client();  // after the server: it reads SSL_CERT_FILE
  testing::LogCapture logs;
};

}  // namespace zelto::auth::test
