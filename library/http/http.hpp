#pragma once
// The library's one way to the network: the `Transport` interface through which every module
// that speaks HTTP (the catalog requests, the S3 client, the AWS credential sources) sends its
// requests, the `Client` handle they are given, and the one real transport, over libcurl.
// Nothing here builds a transport on its own: whoever makes the clients passes one in.
//
// The libcurl transport (`curl_client`):
// - One client is a shared handle: copies share one connection pool, DNS cache and TLS
//   session cache, and may be used from any number of threads at once.
// - TLS peers are always verified against the system trust store; the file named by
//   `SSL_CERT_FILE` (OpenSSL's convention) adds further trust anchors.
// - The proxy variables (`http_proxy`, `HTTPS_PROXY`, `ALL_PROXY`, `NO_PROXY`) are honoured
//   exactly as libcurl honours them.
// - The path of a URL is sent byte for byte as given (no `.`/`..` folding), so S3 keys stay exact.
// - Request bodies come from memory or from a byte range of a file, read through the local
//   storage while sending.
// - A reply's status and headers are available before its body is read; the body can be
//   pulled chunk by chunk (`ResponseStream`) or read whole (`Client::send`).
// - A reply body shorter than its `Content-Length` is an error, never a short success.
//
// Every failure is the library error of kind `Http`, whose cause text follows the common
// wording of HTTP clients ("error sending request for url (...)", "HTTP status client error
// (404 Not Found) for url (...)", ...). No header value (credentials, tokens) ever enters an
// error text or debug form; the URL does.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "storage/local.hpp"

namespace zelto::http {

enum class Method { Get, Head, Post, Put, Delete };
std::string_view method_name(Method method);

// Header fields in the order given or received; names compare without regard to ASCII case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  void append(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  bool contains(std::string_view name) const;
  // The first value of that name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  void clear() { fields_.clear(); }

 private:
  friend class Transfer;
  void append_to_last(std::string_view continuation);
  std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

// A request body. Copies are cheap (the bytes are shared), so a request can be sent again.
class Body {
 public:
  enum class Kind { Empty, Memory, FileRange };

  Body() = default;
  static Body bytes(std::string data);
  // `length` bytes of the file from `offset`, read through `storage` while the request is sent.
  // The file is opened at each send; a file that has become shorter makes the send fail. The
  // storage must outlive every send of the body.
  static Body file_range(storage::LocalStorage& storage, std::filesystem::path path, std::uint64_t offset,
                         std::uint64_t length);

  Kind kind() const { return kind_; }
  std::uint64_t size() const;
  // Memory bodies only.
  std::string_view data() const;
  // File-range bodies only.
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t offset() const { return offset_; }
  storage::LocalStorage& storage() const { return *storage_; }

 private:
  Kind kind_ = Kind::Empty;
  std::shared_ptr<const std::string> data_;
  storage::LocalStorage* storage_ = nullptr;
  std::filesystem::path path_;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

// A request that receives no byte for this long has stalled: the callers that talk to S3 and the
// catalog give their requests this `stall_timeout`.
inline constexpr std::chrono::milliseconds kStallTimeout{15'000};

struct Request {
  Method method = Method::Get;
  std::string url;  // absolute http or https URL
  Headers headers;  // sent as given; the transport adds only Host, Content-Length and Accept
  Body body;
  // Redirects are followed (at most 10) unless switched off; S3 answers its redirects itself.
  bool follow_redirects = true;
  // Zero means no limit. These limits, and what the progress callback allows, are measured on the
  // system's monotonic clock, never on its date, which may step.
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{0};
  // A transfer that moves no byte, either way, for this long fails (zero: never); the time a
  // caller takes between reads of the body does not count. Before a connection is made it fails
  // as unreachable, after it as a server that did not answer (see `no_answer_error`).
  std::chrono::milliseconds stall_timeout{0};
  // Shown in error texts in place of the normalised `url`, when set.
  std::string display_url;
  // Called each time bytes of the request or of its reply move (a header line, a piece of either
  // body), with their number, on the thread that sends the request or reads the reply; it must be
  // cheap. It answers how much longer the transfer may go on unless a later call answers anew
  // (none: as long as the other limits let it): a transfer that outlasts the answer fails as one
  // that outlasts `stall_timeout` does, and as there the time a caller takes between reads of the
  // body does not count.
  std::function<std::optional<std::chrono::milliseconds>(std::uint64_t bytes)> on_progress;
};

// A reply read whole.
struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string url;  // the URL that answered, after redirects
};

// One request in flight, as a transport hands it out: the reply's status and headers have
// arrived, its body is pulled chunk by chunk. A transport's own class; callers see `ResponseStream`.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual int status() const = 0;
  virtual const Headers& headers() const = 0;
  // The URL that answered, after redirects.
  virtual const std::string& url() const = 0;
  // As `ResponseStream::next_chunk`.
  virtual Result<std::string_view> next_chunk() = 0;
  // Bytes of the body handed out so far.
  virtual std::uint64_t bytes_read() const = 0;
};

// A reply whose status and headers have arrived and whose body is read on demand.
// Dropping it before the end abandons the rest of the body (the connection is closed).
class ResponseStream {
 public:
  explicit ResponseStream(std::unique_ptr<Exchange> exchange);
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  int status() const;
  const Headers& headers() const;
  const std::string& url() const;
  // The reply's Content-Length, when it sent one.
  std::optional<std::uint64_t> content_length() const;

  // The next piece of the body; an empty view at the end. The view stays valid until the
  // next call. A transfer that breaks off, or ends short of its Content-Length, fails with
  // "request or response body error".
  Result<std::string_view> next_chunk();
  // The rest of the body into memory. A body larger than `limit` bytes fails.
  Result<std::string> read_all(std::uint64_t limit = UINT64_MAX);
  // The rest of the body, piece by piece, into `sink`; a failure of the sink ends the read.
  Result<void> read_to(const std::function<Result<void>(std::string_view)>& sink);
  // Bytes of the body handed out so far.
  std::uint64_t bytes_read() const;

 private:
  std::unique_ptr<Exchange> exchange_;
};

// What sends a request and hands out its reply. Implementations are safe to use from any
// number of threads at once, and fail only with the `Http` errors below.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and returns once the reply's status and headers have arrived.
  virtual Result<ResponseStream> open(const Request& request) const = 0;
};

// The handle on a transport that the library's modules are given; copies share the transport.
class Client {
 public:
  explicit Client(std::shared_ptr<const Transport> transport);

  // Sends the request and reads the whole reply body into memory, whatever the status.
  Result<Response> send(const Request& request) const;
  // Sends the request and returns once the reply's status and headers have arrived.
  Result<ResponseStream> open(const Request& request) const;

  // Two handles on the same transport.
  bool same_as(const Client& other) const { return transport_ == other.transport_; }

 private:
  std::shared_ptr<const Transport> transport_;
};

// --- The libcurl transport -----------------------------------------------------------------

struct ClientOptions {
  // A PEM file of extra trust anchors. Default: the file named by SSL_CERT_FILE, if any.
  std::optional<std::filesystem::path> extra_ca_file;
};

class CurlTransport final : public Transport {
 public:
  // Options from the environment as documented above.
  explicit CurlTransport(ClientOptions options = {});
  Result<ResponseStream> open(const Request& request) const override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A client over a new libcurl transport (its own connection pool).
Client curl_client(ClientOptions options = {});

// --- Texts shared by the callers -------------------------------------------------------

// The standard reason phrase of a status ("Not Found"), empty when it has none.
std::string_view reason_phrase(int status);
// "404 Not Found"; a status without a standard phrase: "599 <unknown status code>".
std::string status_text(int status);
// The URL as HTTP clients show it: scheme and host in lower case, the default port dropped,
// an empty path as "/". A text that does not parse is returned unchanged.
std::string normalize_url(std::string_view url);

// `Http` errors in the common wording:
// 4xx: "HTTP status client error (404 Not Found) for url (<url>)";
// 5xx: "HTTP status server error (503 Service Unavailable) for url (<url>)";
// any other status: "unexpected HTTP status (302 Found) for url (<url>)".
Error status_error(int status, std::string_view url);
// "error decoding response body"; `reason` (never the body's bytes) goes to the debug form.
Error decode_error(std::string_view reason);
// "builder error", for a request that cannot be built.
Error builder_error(std::string_view reason);
// "error sending request for url (<url>)": connecting, TLS, sending or waiting for the reply
// failed. `reason` is the transport's own detail, kept for the debug form.
Error request_error(std::string_view url, std::string_view reason);
// The same text, for the two failures a user must be told apart in plain words (the error's
// summary): no connection could be made (refused, no route, unknown name, connect time-out):
// "Could not reach the server at <host[:port]>"; the server took the connection but sent nothing
// within the request's limits: "The server at <host[:port]> did not answer".
Error unreachable_error(std::string_view url, std::string_view reason);
Error no_answer_error(std::string_view url, std::string_view reason);
// "request or response body error": a body broke off, ended short, or could not be read.
Error body_error(std::string_view url, std::string_view reason);
// The same, for a body that stopped coming within the request's limits: "The server at
// <host[:port]> stopped answering".
Error stalled_body_error(std::string_view url, std::string_view reason);
// "host[:port]" of a URL (the default port dropped); the text itself when it does not parse.
std::string authority_of(std::string_view url);
// The Content-Length of a reply's headers, when it has a valid one.
std::optional<std::uint64_t> content_length_of(const Headers& headers);

}  // namespace zelto::http
