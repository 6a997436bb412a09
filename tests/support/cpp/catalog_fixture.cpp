/*
 * Runs a catalog server as a Python child process on its own loopback address, with TLS
 * certificates from a throwaway CA. LoopbackAddress claims an address in 127.42.x.y through a lock
 * file. TestCa makes CA certificates with the openssl command and issues leaf certificates for an
 * address and its host names. CatalogServer ties these together: it acquires an address, issues a
 * leaf, starts the peer and reads its control port from the ready JSON, and can publish host names
 * through a process-private /etc/hosts. After start, a plain HTTP control port carries JSON state
 * patches, resets and recorded requests.
 */
#include "catalog_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "temp_dir.hpp"

namespace zelto::testing {

namespace fs = std::filesystem;

namespace {

// Wraps text in single quotes for a POSIX shell; an embedded quote closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a command to its end; throws with its output when it fails.
void run_command(const std::vector<std::string>& argv, const fs::path& log) {
  std::string line;
  // Each argument is quoted on its own, so spaces or quotes inside paths cannot split or merge
  // arguments.
  for (const auto& a : argv) line += shell_quote(a) + " ";
  // Output is appended, not truncated, so one log gathers several commands and the error text on
  // failure also holds earlier commands' output.
  line += ">>" + shell_quote(log.string()) + " 2>&1";
  const int status = run_shell(line);
  if (status != 0) throw std::runtime_error(fmt::format("{} failed ({}):\n{}", argv.at(0), status, read_text(log)));
}

// Starts a Python peer that prints "READY <json>"; null when it could not start.
std::unique_ptr<PeerProcess> start_peer(std::vector<std::string> argv, const fs::path& log, nlohmann::json* ready) {
  PeerProcess::Options options;
  options.argv = std::move(argv);
  options.stderr_file = log;
  std::string error;
  // The error text is dropped; callers see failure only as a null result and read the log instead.
  auto peer = PeerProcess::start(options, &error);
  if (!peer) return nullptr;
  *ready = nlohmann::json::parse(peer->ready_text());
  return peer;
}

// Whether port 443 of the address can be bound now (a test server of another kind may hold it).
bool port_free(std::uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // SO_REUSEADDR lets the probe ignore sockets lingering in TIME_WAIT, so only a live holder of
  // the port makes bind fail.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(443);
  // The address arrives in host order, as acquire builds it, hence htonl.
  sa.sin_addr.s_addr = htonl(address);
  // The probe socket is closed at once, so the port is known free only at this moment.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// One plain HTTP/1.1 exchange with the server's control side (which closes every connection).
std::pair<int, std::string> http_exchange(const std::string& address, std::uint16_t port, std::string_view method,
                                          std::string_view path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error(fmt::format("connect {}:{}: {}", address, port, why));
  }
  const std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      method, path, address, port, body.size(), body);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a peer that closed early into an error return instead of a SIGPIPE that
    // would end the test process; partial sends loop over the rest.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("send to the test server's control side failed");
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[65536];
  // The request asks for Connection: close, so the reply is read to end of stream rather than by
  // Content-Length.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // An interrupted recv is retried; any other error or a zero read ends the reply.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = reply.find("\r\n\r\n");
  // At least 12 bytes guarantees that the three status digits exist for the substr below.
  if (head_end == std::string::npos || reply.size() < 12) {
    throw std::runtime_error("malformed reply from the test server's control side");
  }
  // In a status line such as HTTP/1.1 200 OK the code sits at offsets 9 to 11, and stoi throws if
  // they are not digits; the body is everything after the blank line.
  return {std::stoi(reply.substr(9, 3)), reply.substr(head_end + 4)};
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Host names of the test servers, resolved by the system resolver of this process only.
//
// The library reaches a catalog's registry by host name (never an IP address) on port 443, and
// each test server has an address of its own. The transport cannot pin a name to an address, so
// the test process moves into a mount namespace of its own (we run as root)
// and binds a copy of /etc/hosts over the real one there; each server adds its names to the copy.
// Nothing outside the process sees it, and it goes away with the process. Threads started before
// the first server keep the machine's view, so start servers before worker threads.
class TestHosts {
 public:
  // A function-local static, so the namespace switch and bind mount happen once, on first use, and
  // last for the life of the process.
  static TestHosts& instance() {
    static TestHosts hosts;
    return hosts;
  }
  // Appends one line, the address followed by its names separated by spaces; the mutex keeps lines
  // from concurrent servers whole.
  void add(const std::string& address, const std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    std::ofstream out(file_, std::ios::app);
    out << address;
    for (const auto& n : names) out << ' ' << n;
    out << '\n';
  }

 private:
  TestHosts() {
    // dir_ is declared before file_, so the temporary directory already exists here.
    file_ = dir_.path() / "hosts";
    {
      std::ofstream out(file_);
      // The copy keeps every existing entry, so names the machine already resolves still work, and
      // a marker comment comes before the test entries.
      out << read_text("/etc/hosts") << "\n# zelto test servers\n";
    }
    // Failure throws, so a server that asks for host names cannot start without its own mount
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
      throw std::runtime_error(fmt::format("the catalog test server needs a mount namespace (run as root): {}",
                                           std::strerror(errno)));
    }
    // Private first, so that the bind mount below never propagates to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(file_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      // The || stops at the first failing mount, so errno describes that call.
      throw std::runtime_error(fmt::format("cannot bind the test hosts file: {}", std::strerror(errno)));
    }
  }

  // Holds the hosts copy for the whole process, since the bind mount points at this file.
  TempDir dir_{"zelto-hosts-"};
  fs::path file_;
  std::mutex mutex_;
};

// Formats a host-order IPv4 value in dotted form; 0x7F2A022F gives 127.42.2.47.
std::string address_text(std::uint32_t value) {
  return fmt::format("{}.{}.{}.{}", value >> 24, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

}  // namespace

// --- LoopbackAddress ---------------------------------------------------------------------------

LoopbackAddress LoopbackAddress::acquire() {
  // The lock directory is shared, so every process using these fixtures sees the same claims.
  const fs::path locks = fs::temp_directory_path() / "zelto-loopback-locks";
  std::error_code ec;
  // An error here is ignored; each open below then fails and the loop ends in the throw.
  fs::create_directories(locks, ec);
  // 127.42.1.1 to 127.42.200.254; the start depends on the pid so parallel processes rarely meet.
  constexpr std::uint32_t kSlots = 200 * 254;
  // kSlots is 50800; the product may wrap in 32 bits, which only moves where the search starts.
  const std::uint32_t start = static_cast<std::uint32_t>(::getpid()) * 7919u % kSlots;
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    const std::uint32_t slot = (start + i) % kSlots;
    const std::uint32_t value = (127u << 24) | (42u << 16) | ((slot / 254 + 1) << 8) | (slot % 254 + 1);
    const std::string text = address_text(value);
    const fs::path lock = locks / (text + ".lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // A non-blocking exclusive flock claims the address and fails at once if another process holds
    // it. The claim lasts until lock_fd_ is closed. Lock files are left in place, only unlocked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // Catches servers that take no part in the lock scheme; closing the fd drops the claim before
    // the next slot.
    if (!port_free(value)) {
      ::close(fd);
      continue;
    }
    return LoopbackAddress(text, value, fd);
  }
  throw std::runtime_error("no free loopback address for a test server");
}

// The source gives up its descriptor by taking -1, so only one object closes it and releases the
// lock.
LoopbackAddress::LoopbackAddress(LoopbackAddress&& other) noexcept
    : text_(std::move(other.text_)), value_(other.value_), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

LoopbackAddress& LoopbackAddress::operator=(LoopbackAddress&& other) noexcept {
  if (this != &other) {
    // Closing the current descriptor frees this object's address before it takes over the other's.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    text_ = std::move(other.text_);
    value_ = other.value_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

LoopbackAddress::~LoopbackAddress() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string LoopbackAddress::label() const {
  std::string out = text_;
  for (char& c : out) {
    if (c == '.') c = '-';
  }
  return out;
}

// --- TestCa ------------------------------------------------------------------------------------

TestCa& TestCa::trusted() {
  // Built on first call by one openssl run, then kept until exit.
  static TestCa ca("Zelto Test CA");
  return ca;
}

TestCa& TestCa::untrusted() {
  static TestCa ca("Zelto Untrusted Test CA");
  return ca;
}

TestCa::TestCa(std::string_view common_name) {
  cert_ = dir_.path() / "ca.pem";
  key_ = dir_.path() / "ca.key";
  // Writes a self-signed P-256 CA certificate and an unencrypted key, valid for 7 days;
  // run_command throws with the openssl output on failure, so a constructed TestCa has both files.
  run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", key_.string(), "-out", cert_.string(), "-days", "7", "-subj",
               fmt::format("/CN={}", common_name), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"},
              dir_.path() / "openssl.log");
}

TestCa::~TestCa() = default;

TestCa::Leaf TestCa::issue(const fs::path& dir, const std::vector<std::string>& ips,
                           const std::vector<std::string>& names) const {
  // The file names are fixed, so a second issue into the same directory overwrites the earlier
  // leaf, as CatalogServer's retries do.
  Leaf leaf{dir / "server.pem", dir / "server.key"};
  const fs::path csr = dir / "server.csr";
  const fs::path ext = dir / "server.ext";
  std::string san;
  for (const auto& ip : ips) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  for (const auto& name : names) san += (san.empty() ? "" : ",") + ("DNS:" + name);
  {
    std::ofstream out(ext);
    out << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
        << "keyUsage=critical,digitalSignature\n";
  }
  const fs::path log = dir / "openssl.log";
  // First a fresh key and signing request; the subject CN is fixed, so the alternative names carry
  // the identities.
  run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               leaf.key.string(), "-out", csr.string(), "-subj", "/CN=zelto catalog test server"},
              log);
  // -CAcreateserial lets openssl create the CA's serial file when it does not exist yet.
  run_command({"openssl", "x509", "-req", "-in", csr.string(), "-CA", cert_.string(), "-CAkey", key_.string(),
               "-CAcreateserial", "-out", leaf.certificate.string(), "-days", "7", "-extfile", ext.string()},
              log);
  return leaf;
}

// --- RecordedRequest ---------------------------------------------------------------------------

namespace {
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Casting to unsigned char keeps negative chars out of tolower; the result is an ASCII
    // case-insensitive match, as HTTP header names need.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

// Returns the first match in recorded order; later duplicates show up only in header_count.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers) n += same_name(k, name) ? 1 : 0;
  return n;
}

// --- CatalogServer -----------------------------------------------------------------------------

void CatalogServer::prepare_environment() {
  // Runs once per process even across threads; the first call also builds the trusted CA.
  static std::once_flag once;
  std::call_once(once, [] {
    // SSL_CERT_FILE names the test CA as the certificate bundle, so leaves from TestCa::trusted
    // verify while those from untrusted do not.
    set_env("SSL_CERT_FILE", TestCa::trusted().certificate().string());
    // Requests to the test servers go to them directly, whatever proxy the caller's shell names.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  });
}

fs::path CatalogServer::ca_file() { return TestCa::trusted().certificate(); }

// address_ is acquired in the initializer list, before the body, and its lock is held for the life
// of the server.
CatalogServer::CatalogServer(CatalogServerOptions options) : address_(LoopbackAddress::acquire()) {
  prepare_environment();
  // Before anything else may start a thread, which would keep the machine's view of the names.
  if (options.host_names) TestHosts::instance();
  const fs::path log = dir_.path() / "server.log";
  // Up to four starts, attempts 0 through 3, each after the first on a new address.
  for (int attempt = 0;; ++attempt) {
    const auto& ca = options.trusted ? TestCa::trusted() : TestCa::untrusted();
    std::vector<std::string> names;
    if (options.host_names) names = {catalog_name(), registry_name()};
    // Issued again on each attempt because the IP and the host names both come from the current
    // address.
    const auto leaf = ca.issue(dir_.path(), {address_.text()}, names);
    const std::string registry_url =
        !options.registry_url.empty() ? options.registry_url
                                      : "https://" + (options.host_names ? registry_name() : address_.text()) + "/";
    nlohmann::json ready;
    process_ = start_peer({"python3", support_file("catalog_server.py").string(), "--address", address_.text(),
                           "--cert", leaf.certificate.string(), "--key", leaf.key.string(), "--registry-url",
                           registry_url},
                          log, &ready);
    if (process_) {
      // The port comes from the ready JSON; at() throws if the peer left it out.
      control_port_ = ready.at("control_port").get<std::uint16_t>();
      // Names are published only after a successful start, so failed attempts leave no hosts
      // lines.
      if (options.host_names) TestHosts::instance().add(address_.text(), names);
      return;
    }
    // Someone outside these fixtures may have taken the address meanwhile: try another one.
    if (attempt >= 3) throw std::runtime_error("catalog test server failed to start:\n" + read_text(log));
    // Move assignment closes the old lock and frees that address.
    address_ = LoopbackAddress::acquire();
  }
}

CatalogServer::~CatalogServer() {
  if (process_) process_->stop();
}

Host CatalogServer::host() const { return Host(Host::Ipv4{address_.value()}); }

std::string CatalogServer::catalog_name() const { return "catalog." + address_.label() + ".zelto.test"; }

std::string CatalogServer::registry_name() const { return "registry." + address_.label() + ".zelto.test"; }

nlohmann::json CatalogServer::control(std::string_view method, std::string_view path, const nlohmann::json* body) {
  // A null body is sent as an empty one with Content-Length 0.
  const auto [status, reply] = http_exchange(address_.text(), control_port_, method, path, body ? body->dump() : "");
  // Any status but 200 throws with the reply body; a 200 body that is not JSON makes parse throw.
  if (status != 200) throw std::runtime_error(fmt::format("control {} {}: status {}: {}", method, path, status, reply));
  return nlohmann::json::parse(reply);
}

nlohmann::json CatalogServer::state() { return control("GET", "/__state", nullptr); }

void CatalogServer::update(const nlohmann::json& patch) { control("POST", "/__state", &patch); }

void CatalogServer::reset() { control("POST", "/__reset", nullptr); }

// Each setter sends a single patch through POST /__state that holds only the keys it names.
void CatalogServer::set_code(std::string code) { update({{"code", std::move(code)}}); }

void CatalogServer::set_registry_url(std::string url) { update({{"registry_url", std::move(url)}}); }

void CatalogServer::set_tokens(std::string access_token, std::string refresh_token, std::int64_t expires_at) {
  update({{"tokens",
           {{"access_token", std::move(access_token)}, {"refresh_token", std::move(refresh_token)},
            {"expires_at", expires_at}}}});
}

void CatalogServer::set_credentials(std::string access_key_id, std::string secret_access_key,
                                    std::string session_token) {
  update({{"credentials",
           {{"AccessKeyId", std::move(access_key_id)}, {"SecretAccessKey", std::move(secret_access_key)},
            {"SessionToken", std::move(session_token)}}}});
}

void CatalogServer::set_expires_in(std::chrono::seconds seconds) {
  // The patch clears expiration to null next to expires_in, while set_expiration sends a text
  // value instead.
  update({{"expiration", nullptr}, {"expires_in", seconds.count()}});
}

void CatalogServer::set_expiration(std::string text) { update({{"expiration", std::move(text)}}); }

void CatalogServer::set_fault(std::string_view endpoint, nlohmann::json fault) {
  // Faults are keyed by endpoint, and clear_fault sends null under the same key.
  update({{"faults", {{std::string(endpoint), std::move(fault)}}}});
}

void CatalogServer::clear_fault(std::string_view endpoint) {
  update({{"faults", {{std::string(endpoint), nullptr}}}});
}

std::vector<RecordedRequest> CatalogServer::requests() {
  std::vector<RecordedRequest> out;
  // Each entry is read with at(), which throws if a field is missing.
  for (const auto& entry : control("GET", "/__requests", nullptr)) {
    RecordedRequest r;
    r.endpoint = entry.at("endpoint").get<std::string>();
    r.method = entry.at("method").get<std::string>();
    r.path = entry.at("path").get<std::string>();
    r.query = entry.at("query").get<std::string>();
    r.host = entry.at("host").get<std::string>();
    // Headers arrive as [name, value] pairs and keep their order and duplicates, which header and
    // header_count depend on.
    for (const auto& h : entry.at("headers")) r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    r.body = entry.at("body").get<std::string>();
    // A null form leaves r.form at its default.
    if (!entry.at("form").is_null()) r.form = entry.at("form").get<std::map<std::string, std::string>>();
    out.push_back(std::move(r));
  }
  return out;
}

void CatalogServer::clear_requests() { control("DELETE", "/__requests", nullptr); }

// The same file the constructor quotes when a start fails.
std::string CatalogServer::log_text() const { return read_text(dir_.path() / "server.log"); }

}  // namespace zelto::testing
