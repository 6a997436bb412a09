#pragma once
// The catalog test server (tests/support/catalog_server.py) from C++ tests.
//
//   zelto::testing::CatalogServer server;            // starts it, waits until it answers
//   zelto::http::Client http = zelto::http::curl_client();  // build clients AFTER the first server
//   zelto::Host host = server.host();                // the catalog host: the server's own IPv4 address
//   server.set_fault("credentials", {{"status", 503}});
//   ... run the code under test against `host` ...
//   auto sent = server.requests();                   // every request the server received, in order
//   EXPECT_EQ(sent[0].path, "/config.json");
//
// What the fixture arranges for the whole test process (once, on the first server):
// - a test CA made with `openssl`, named by `SSL_CERT_FILE`, so the HTTP client trusts the servers;
// - no proxy variables, so requests go straight to the loopback servers.
// Each server listens on port 443 of an address of its own in 127.42.0.0/16, held with a lock
// file so that parallel test processes never share one. Its certificate, from the test CA, names
// that address (and, with host names, both names).
//
// Host names, only for servers started with `host_names` (the default): the login and the
// credentials refresh reach the registry by the host NAME that `registryUrl` gives (an IP address
// there names no registry), always on port 443. The transport offers no way to pin a name to an
// address (such as libcurl's CURLOPT_RESOLVE), so the process moves into a mount namespace of its
// own (we run as root) with a copy of /etc/hosts bound over the real one, to which each such
// server adds `catalog_name()` and `registry_name()`; nothing outside the process is touched.
// Start such servers before worker threads (threads started earlier keep the machine's view).
// Tests that only need the catalog host or fixed URLs use `host_names = false` and the address.
//
// The server's state and faults are those documented in catalog_server.py; the setters below are
// shorthands for `update`. Servers stop (SIGTERM) when destroyed, and also when the test process
// dies.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/host.hpp"
#include "peer_process.hpp"
#include "temp_dir.hpp"

namespace zelto::testing {

// A loopback address of its own (127.42.C.D), reserved through a lock file until destroyed.
class LoopbackAddress {
 public:
  // Reserves the next free address, starting from a point that depends on the process id.
  static LoopbackAddress acquire();
  LoopbackAddress(LoopbackAddress&& other) noexcept;
  LoopbackAddress& operator=(LoopbackAddress&& other) noexcept;
  LoopbackAddress(const LoopbackAddress&) = delete;
  LoopbackAddress& operator=(const LoopbackAddress&) = delete;
  ~LoopbackAddress();

  const std::string& text() const { return text_; }  // "127.42.1.9"
  std::uint32_t value() const { return value_; }      // host byte order
  // "127-42-1-9": the label that the test names carry.
  std::string label() const;

 private:
  LoopbackAddress(std::string text, std::uint32_t value, int lock_fd)
      : text_(std::move(text)), value_(value), lock_fd_(lock_fd) {}
  std::string text_;
  std::uint32_t value_ = 0;
  int lock_fd_ = -1;
};

// A certificate authority made with openssl for the test process, and the leaf certificates it
// issues. `trusted()` is the one named by SSL_CERT_FILE; `untrusted()` is another, which no client
// trusts (for tests of a failing TLS handshake).
class TestCa {
 public:
  static TestCa& trusted();
  static TestCa& untrusted();

  const std::filesystem::path& certificate() const { return cert_; }

  struct Leaf {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };
  // A server certificate for these IP addresses and DNS names, written into `dir`.
  Leaf issue(const std::filesystem::path& dir, const std::vector<std::string>& ips,
             const std::vector<std::string>& names) const;

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;
  ~TestCa();

 private:
  explicit TestCa(std::string_view common_name);
  TempDir dir_{"zelto-ca-"};
  std::filesystem::path cert_;
  std::filesystem::path key_;
};

// One request as the server recorded it.
struct RecordedRequest {
  std::string endpoint;  // "config", "token", "credentials" or "other"
  std::string method;
  std::string path;
  std::string query;
  std::string host;  // the Host header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::map<std::string, std::string>> form;  // for form bodies

  // The first value of a header (names compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct CatalogServerOptions {
  // The certificate comes from the trusted test CA; false: from one that no client trusts.
  bool trusted = true;
  // The `registryUrl` the server starts with; empty: "https://" + registry_name() + "/", or
  // "https://" + address() + "/" without host names.
  std::string registry_url;
  // Whether catalog_name() and registry_name() resolve to this server (see above).
  bool host_names = true;
};

class CatalogServer {
 public:
  explicit CatalogServer(CatalogServerOptions options = {});
  ~CatalogServer();
  CatalogServer(const CatalogServer&) = delete;
  CatalogServer& operator=(const CatalogServer&) = delete;

  const std::string& address() const { return address_.text(); }
  // The catalog host as the library takes it: the server's IPv4 address.
  Host host() const;
  // Names that reach this server when it was started with host names (the test hosts file and
  // its certificate then carry them).
  std::string catalog_name() const;   // "catalog.127-42-1-9.zelto.test"
  std::string registry_name() const;  // "registry.127-42-1-9.zelto.test"
  // The PEM file of the trusted test CA (what SSL_CERT_FILE names).
  static std::filesystem::path ca_file();
  // Makes sure the process-wide settings (CA, no proxy) are in place without a server.
  static void prepare_environment();

  // --- State and faults --------------------------------------------------------------------
  nlohmann::json state();
  // Merges `patch` into the state (top-level keys replace; `faults` merges per endpoint).
  void update(const nlohmann::json& patch);
  // Forgets every change and the request log.
  void reset();

  void set_code(std::string code);
  void set_registry_url(std::string url);
  void set_tokens(std::string access_token, std::string refresh_token, std::int64_t expires_at);
  void set_credentials(std::string access_key_id, std::string secret_access_key, std::string session_token);
  // Credentials expire this long after each request (negative: already expired).
  void set_expires_in(std::chrono::seconds seconds);
  // The exact `Expiration` text to send (replaces `set_expires_in`).
  void set_expiration(std::string text);
  // Endpoint "config", "token" or "credentials"; see catalog_server.py for the fault keys.
  void set_fault(std::string_view endpoint, nlohmann::json fault);
  void clear_fault(std::string_view endpoint);

  // --- What the server received -------------------------------------------------------------
  std::vector<RecordedRequest> requests();
  void clear_requests();
  // The server's own output so far (for failure messages).
  std::string log_text() const;

 private:
  nlohmann::json control(std::string_view method, std::string_view path, const nlohmann::json* body);

  LoopbackAddress address_;
  TempDir dir_{"zelto-catalog-"};
  std::unique_ptr<PeerProcess> process_;
  std::uint16_t control_port_ = 0;
};

}  // namespace zelto::testing
