/*
 * Runs HTTP requests over libcurl, one multi handle per request, so the caller pulls the reply
 * body piece by piece instead of receiving it all at once. A Transfer validates the request, opens
 * any body file, sets up its easy handle and pumps until the final reply's headers are in; after
 * that, next_chunk pumps again whenever its buffer is empty, and the write callback pauses the
 * transfer once enough unread bytes wait. Every transfer of one transport shares connections, DNS
 * results and TLS sessions through the transport's Impl, which holds one mutex per kind of shared
 * data. The stall limit and the progress callback's allowance are timed here rather than by
 * libcurl, and the caller's time between reads is left out of both. Failures become Error values
 * with a message, a debug form and, when it is known how far the transfer reached its server, a
 * summary for the user.
 */
#include "http/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/debug.hpp"

namespace zelto::http {
namespace {

// on_write checks this before it appends, so pending_ can pass the mark by up to one delivery
// before the next delivery pauses.
constexpr std::size_t kHighWater = 256 * 1024;  // bytes buffered before the transfer pauses
// Past this many hops libcurl ends with CURLE_TOO_MANY_REDIRECTS, which transfer_error reports as
// a Redirect failure while the headers are still awaited.
constexpr long kMaxRedirects = 10;

// The system's own words for a failure of the body's file (the storage's text for another).
std::string io_reason(const Error& error) {
  // An OS error code wins. Without one, the wrapped cause's message is used before the outer
  // message.
  if (error.os_error() != 0) return std::strerror(error.os_error());
  const Cause* cause = error.source();
  return cause ? cause->message : error.message();
}

// curl_global_init must run before any other libcurl use and may not run from several threads at
// once. call_once gives exactly one call per process, even from the URL helpers, which can run
// before any transport exists.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII-only lowercasing that ignores the locale, so header names and hosts compare the same
// everywhere.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips spaces and tabs from the front, and also CR and LF from the back, so " 42\r\n" becomes
// "42".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Picks the message text and the kind name shown in the debug form of a failure.
enum class FailureKind { Builder, Request, Redirect, Body };

// The names appear inside "HttpError { kind: ... }". A value outside the enum falls through to
// "Request".
std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Builder: return "Builder";
    case FailureKind::Request: return "Request";
    case FailureKind::Redirect: return "Redirect";
    case FailureKind::Body: return "Body";
  }
  return "Request";
}

// How far a failed transfer got with its server, for the summary a user reads.
enum class Reach { Unknown, Unreachable, Silent };

std::optional<std::string> summary_of(Reach reach, FailureKind kind, std::string_view url) {
  switch (reach) {
    case Reach::Unknown: return std::nullopt;
    case Reach::Unreachable: return fmt::format("Could not reach the server at {}", authority_of(url));
    case Reach::Silent:
      if (kind == FailureKind::Body) return fmt::format("The server at {} stopped answering", authority_of(url));
      return fmt::format("The server at {} did not answer", authority_of(url));
  }
  return std::nullopt;
}

// The library error for a failed transfer. `url` is the display URL; `reason` is the
// transport's own detail (curl's error text), kept for the debug form.
Error failure(FailureKind kind, std::string_view url, std::string_view reason, Reach reach = Reach::Unknown) {
  // Only Request and Redirect failures name the URL in the message. Builder and Body failures keep
  // it for the debug form alone.
  std::string message;
  switch (kind) {
    case FailureKind::Builder: message = "builder error"; break;
    case FailureKind::Request: message = fmt::format("error sending request for url ({})", url); break;
    case FailureKind::Redirect: message = fmt::format("error following redirect for url ({})", url); break;
    case FailureKind::Body: message = "request or response body error"; break;
  }
  // An empty url, as builder_error passes, prints as None. The reason is always quoted.
  std::string debug = fmt::format("HttpError {{ kind: {}, url: {}, source: {} }}", failure_kind_name(kind),
                                  url.empty() ? std::string("None") : debug_quote(url), debug_quote(reason));
  Error error = Error::wrap(ErrorKind::Http, Cause{std::move(message), std::move(debug), 0});
  // A summary is attached only when summary_of found one for this reach.
  if (auto summary = summary_of(reach, kind, url)) return std::move(error).with_summary(std::move(*summary));
  return error;
}

// libcurl's text for the code, followed by ": " and the error buffer's detail when the buffer
// holds any. After check_stall, for instance, the detail reads "no byte moved for 30000 ms".
std::string curl_reason(CURLcode code, const char* errbuf) {
  std::string text = curl_easy_strerror(code);
  if (errbuf != nullptr && errbuf[0] != '\0') {
    text += ": ";
    text += errbuf;
  }
  return text;
}

// Accepts ASCII digits only: no sign, spaces or empty text. On failure `out` is left untouched.
// The guard refuses a digit before v * 10 + 9 could wrap around.
bool parse_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// --- Method, Headers, Body ---------------------------------------------------------------

std::string_view method_name(Method method) {
  // A value outside the enum falls back to "GET".
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// Sizes are compared first, then each byte lowercased in ASCII. This is the comparison used for
// header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Keeps order and duplicates, so repeated fields such as Set-Cookie all survive.
void Headers::append(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// Every field of that name, in any case, is removed first, so the new field ends up last and
// stands alone.
void Headers::set(std::string name, std::string value) {
  remove(name);
  append(std::move(name), std::move(value));
}

// Erases every match, not just the first.
void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

bool Headers::contains(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
}

// Returns the first match's value when a name occurs more than once.
std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (iequals(f.first, name)) return f.second;
  }
  return std::nullopt;
}

// All values of the name, in the order they were added.
std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (iequals(f.first, name)) out.push_back(f.second);
  }
  return out;
}

// The text is held behind a shared pointer to const, and length_ records its size, which size()
// reports.
Body Body::bytes(std::string data) {
  Body b;
  b.kind_ = Kind::Memory;
  b.length_ = data.size();
  b.data_ = std::make_shared<const std::string>(std::move(data));
  return b;
}

// Only a pointer to the storage is kept, so the storage must outlive the body and every transfer
// that sends it. The file itself is opened by Transfer::start.
Body Body::file_range(storage::LocalStorage& storage, std::filesystem::path path, std::uint64_t offset,
                      std::uint64_t length) {
  Body b;
  b.kind_ = Kind::FileRange;
  b.storage_ = &storage;
  b.path_ = std::move(path);
  b.offset_ = offset;
  b.length_ = length;
  return b;
}

// The declared length, not the file's real size. on_read aborts when the file ends before this
// many bytes.
std::uint64_t Body::size() const { return length_; }

// Empty for any body without in-memory data, such as a file range.
std::string_view Body::data() const { return data_ ? std::string_view(*data_) : std::string_view(); }

// --- Client ------------------------------------------------------------------------------

struct CurlTransport::Impl {
  // One share handle for every transfer of this transport. It is freed only when the last Transfer
  // releases its impl_.
  CURLSH* share = nullptr;
  // Indexed by libcurl's lock-data kind, so unrelated caches lock separately.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Set by the CurlTransport constructor. When present, on_ssl_ctx adds its certificates to each
  // TLS context.
  std::optional<std::string> extra_ca_file;

  // Global init has to come before curl_share_init. The lock functions and the user pointer are
  // set before any data is shared, and copying is deleted because `this` is registered as that
  // user pointer.
  Impl() {
    global_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The modulo keeps a lock-data value inside the array. The access kind is ignored, so shared
    // and exclusive locks take the same mutex.
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }
};

// One request in flight on its own multi handle, so that the body can be pulled by the
// caller (the write callback pauses the transfer while the caller holds enough bytes).
class Transfer final : public Exchange {
 public:
  // The request is copied because the callbacks keep reading its body and settings after open
  // returns. Without a given display URL, errors show the normalized request URL.
  Transfer(std::shared_ptr<CurlTransport::Impl> impl, const Request& request)
      : impl_(std::move(impl)), request_(request) {
    display_url_ = request.display_url.empty() ? normalize_url(request.url) : request.display_url;
  }

  // The easy handle leaves the multi handle before either is freed. The header list goes last
  // because the easy handle pointed at it.
  ~Transfer() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (header_list_ != nullptr) curl_slist_free_all(header_list_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<void> start();
  Result<std::string_view> next_chunk() override;

  int status() const override { return status_; }
  const Headers& headers() const override { return headers_; }
  const std::string& url() const override { return effective_url_; }
  // Parsed from the current headers on every call, so it reflects the final reply once start
  // succeeded.
  std::optional<std::uint64_t> content_length() const { return content_length_of(headers_); }
  std::uint64_t bytes_read() const override { return handed_; }

 private:
  static std::size_t on_write(char* ptr, std::size_t size, std::size_t n, void* user);
  static std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* user);
  static std::size_t on_read(char* ptr, std::size_t size, std::size_t n, void* user);
  static int on_seek(void* user, curl_off_t offset, int origin);
  static int on_prereq(void* user, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
                       int conn_local_port);
  static CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* user);

  Result<void> validate() const;
  void set_up_handle();
  void set_up_exchange();
  void set_headers();
  Result<void> wait_for_headers();
  void pump(bool wait_for_body);
  // Restarts the stall clock that check_stall and deadline measure from.
  void moved() { last_moved_ = std::chrono::steady_clock::now(); }
  // Bytes moved, as against time that only stops counting as the server's silence; the request's
  // progress callback says how much longer the transfer may go on.
  void progressed(std::size_t bytes) {
    moved();
    if (!request_.on_progress) return;
    // A returned duration sets a new deadline from this moment; nullopt lifts the limit. An
    // allowance of 5 s granted at time t ends the transfer at t + 5 s unless a later callback
    // moves it.
    const auto allowed = request_.on_progress(bytes);
    allowed_until_.reset();
    if (allowed) allowed_until_ = last_moved_ + *allowed;
  }
  std::optional<std::chrono::steady_clock::time_point> deadline() const;
  bool check_stall();
  Error transfer_error(FailureKind when) const;
  Reach reach() const;
  Result<void> check_complete();

  // Shared ownership keeps the share handle alive while this transfer's easy handle uses it.
  std::shared_ptr<CurlTransport::Impl> impl_;
  Request request_;
  std::string display_url_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  // libcurl writes its detail here. pump and check_stall also write their own reasons into it.
  char errbuf_[CURL_ERROR_SIZE] = {};

  // request body
  std::unique_ptr<storage::ReadableFile> body_file_;
  // Position inside the body. on_read advances it and on_seek sets it when libcurl rewinds the
  // upload.
  std::uint64_t body_pos_ = 0;
  // Set when on_read aborts. transfer_error prefers it over libcurl's text.
  std::string body_error_;

  // reply
  int status_ = 0;
  Headers headers_;
  std::string effective_url_;
  // True only after the final reply's header block ended. Each new status line resets it.
  bool headers_done_ = false;
  // Set by libcurl's completion message, by a multi error or by check_stall.
  bool done_ = false;
  // check_complete judges the end once, so later end-of-body reads return an empty chunk without
  // judging again.
  bool checked_ = false;
  CURLcode result_ = CURLE_OK;
  // Bytes received and not yet handed out. It is swapped into chunk_ whole.
  std::string pending_;
  // Backs the view next_chunk returns, which stays valid until the next call.
  std::string chunk_;
  // True after on_write returned the pause code. next_chunk resumes the transfer once it has
  // emptied pending_.
  bool paused_ = false;
  // Counts every accepted body byte for the Content-Length check, while handed_ counts only what
  // the caller got.
  std::uint64_t received_ = 0;
  std::uint64_t handed_ = 0;
  std::string ssl_error_;

  // The no-byte limit: when a byte last moved (time the caller spends between reads not counted),
  // and whether a connection was made before the request went out.
  std::chrono::steady_clock::time_point last_moved_;
  // Set by on_prereq, which libcurl calls once a connection exists and before the request is sent.
  // reach() uses it to tell a silent server from one never reached.
  bool connected_ = false;
  // What the progress callback last allowed, and when the caller was last handed the reply or a
  // piece of its body (the time until it reads again moves the allowance on).
  std::optional<std::chrono::steady_clock::time_point> allowed_until_;
  // Start of the caller's time since its last piece, which next_chunk adds to the allowance.
  std::chrono::steady_clock::time_point handed_at_;
};

// libcurl keeps paused data and delivers it again after curl_easy_pause resumes, so nothing is
// lost. Otherwise all of len is taken, since returning less would fail the transfer. With 200 KiB
// waiting, a 100 KiB delivery is appended to make 300 KiB, and the next one pauses.
std::size_t Transfer::on_write(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->pending_.size() >= kHighWater) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->pending_.append(ptr, len);
  t->received_ += len;
  t->progressed(len);
  return len;
}

// libcurl calls this once per header line, including each status line and each block's blank line.
std::size_t Transfer::on_header(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Header bytes count as progress too, so a server sending slow headers is not taken for a silent
  // one.
  t->progressed(len);
  std::string_view line(ptr, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // Every status line starts a new block, so only the last block's fields remain.
  if (line.starts_with("HTTP/")) {
    // A new reply (an interim 1xx, a redirect that is followed, or the final one).
    t->headers_.clear();
    t->headers_done_ = false;
    auto sp = line.find(' ');
    int code = 0;
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      // Reads up to three digits after the first space: "HTTP/1.1 404 Not Found" gives 404 and
      // "HTTP/2 200" gives 200. A line without a space leaves 0.
      for (std::size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
        code = code * 10 + (rest[i] - '0');
    }
    t->status_ = code;
    return len;
  }
  // The blank line ends a block. Interim 1xx blocks, and redirects libcurl will follow because
  // they carry Location, keep headers_done_ false, as another block follows. So 100 Continue then
  // 200 finishes only at the 200's blank line.
  if (line.empty()) {
    const int s = t->status_;
    const bool interim = s >= 100 && s < 200;
    const bool followed = t->request_.follow_redirects &&
                          (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                          t->headers_.contains("location");
    if (!interim && !followed) t->headers_done_ = true;
    return len;
  }
  // append_to_last joins the folded text with one space.
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding: continues the previous field.
    t->headers_.append_to_last(trim(line));
    return len;
  }
  // Lines without a colon are dropped. The name keeps its case as sent, and the value is trimmed.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->headers_.append(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return len;
}

// Returning 0 tells libcurl the body is complete. The remaining count is clamped at zero, and
// short file reads are passed on as they come. With size 10, position 8 and a 16 KiB buffer, want
// is 2.
std::size_t Transfer::on_read(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const Body& body = t->request_.body;
  const std::size_t cap = size * n;
  const std::uint64_t remaining = body.size() - std::min(body.size(), t->body_pos_);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(cap, remaining));
  if (want == 0) return 0;
  if (body.kind() == Body::Kind::Memory) {
    std::memcpy(ptr, body.data().data() + t->body_pos_, want);
    t->body_pos_ += want;
    t->progressed(want);
    return want;
  }
  auto r = t->body_file_->read_at(body.offset() + t->body_pos_,
                                  std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(ptr), want));
  if (!r) {
    t->body_error_ = fmt::format("reading the request body failed: {}", io_reason(r.error()));
    // The abort ends the transfer with the reason kept in body_error_ for transfer_error.
    return CURL_READFUNC_ABORT;
  }
  if (*r == 0) {
    t->body_error_ = "the request body's file ended before its stated length";
    return CURL_READFUNC_ABORT;
  }
  t->body_pos_ += *r;
  t->progressed(*r);
  return *r;
}

// Only absolute positions from 0 to the body's size are accepted. Any other origin or position
// gets CANTSEEK.
int Transfer::on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->request_.body.size())
    return CURL_SEEKFUNC_CANTSEEK;
  t->body_pos_ = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Marks that a connection exists and always lets the request proceed.
int Transfer::on_prereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

// Installed only when extra_ca_file is set, so the dereference has a value. The file's
// certificates are added to the context's store next to what is already there. Failure is kept in
// ssl_error_, and BADFILE ends the handshake.
CURLcode Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string& file = *t->impl_->extra_ca_file;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, file.c_str()) != 1) {
    t->ssl_error_ = fmt::format("cannot load the trust anchors of {}", file);
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Refuses what cannot be a request before touching the network.
Result<void> Transfer::validate() const {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, request_.url.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  std::string s = scheme ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return fail(builder_error(curl_url_strerror(rc)));
  if (s != "http" && s != "https") return fail(builder_error(fmt::format("URL scheme is not allowed: {}", s)));
  const bool has_body = request_.body.kind() != Body::Kind::Empty;
  if (has_body && (request_.method == Method::Get || request_.method == Method::Head ||
                   request_.method == Method::Delete)) {
    return fail(builder_error("a GET, HEAD or DELETE request carries no body here"));
  }
  return {};
}

// The handle's options: URL, sharing, protocols, TLS verification, redirects and timeouts.
void Transfer::set_up_handle() {
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  // Dot segments such as "/a/../b" are sent as written instead of being resolved.
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy_, CURLOPT_SHARE, impl_->share);
  // libcurl is told not to use signals, such as for timing out name resolution, which do not suit
  // several threads.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  // The same limit applies to redirect targets, so a Location pointing to another scheme is not
  // followed.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Full verification: the peer's chain must verify, and the host name must match the certificate.
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  // Through an HTTPS proxy, the proxy's "200 Connection established" must not pass for the reply.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (impl_->extra_ca_file) {
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
    // 0 turns off libcurl's cache of the CA store, so each handshake builds its store afresh
    // before on_ssl_ctx adds the extra anchors.
    curl_easy_setopt(easy_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  // A zero or negative duration sets nothing and leaves libcurl's default.
  if (request_.connect_timeout.count() > 0)
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connect_timeout.count()));
  if (request_.total_timeout.count() > 0)
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.total_timeout.count()));
  // The no-byte limit and the progress callback's allowance are kept by `pump` itself: libcurl's
  // low-speed check averages over several seconds, so a transfer that stops after moving bytes
  // would outlive the limit, and it counts the time a caller takes between reads.
  curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  // on_prereq writes connected_ through this pointer. The Transfer sits on the heap and cannot be
  // copied, so the address stays valid.
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);
}

// The callbacks and the method with its body size.
void Transfer::set_up_exchange() {
  // Each callback gets this Transfer as user data, so all state lives in its members.
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);

  // The declared size goes to libcurl, so the upload is sized up front instead of using chunked
  // encoding.
  const auto size = static_cast<curl_off_t>(request_.body.size());
  switch (request_.method) {
    // HEAD uses NOBODY so no body is expected. DELETE only changes the method word.
    case Method::Get: curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L); break;
    case Method::Head: curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L); break;
    case Method::Delete: curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    case Method::Post:
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, size);
      break;
    case Method::Put:
      curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, size);
      break;
  }
  // Only these methods read a body, since validate refused bodies on the others. The seek callback
  // lets libcurl rewind when it has to send the body again.
  if (request_.method == Method::Post || request_.method == Method::Put) {
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
  }
}

// The caller's header fields exactly, and nothing libcurl would add on its own.
void Transfer::set_headers() {
  // Fields go out in order, duplicates included. An empty value is written as "Name;", as the
  // existing note explains.
  for (const auto& [name, value] : request_.headers.fields()) {
    // "Name;" is libcurl's way of sending a field with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // Only what the caller set: no "Expect: 100-continue" pause, no implied form content type.
  if (!request_.headers.contains("expect")) header_list_ = curl_slist_append(header_list_, "Expect:");
  if (request_.method == Method::Post && !request_.headers.contains("content-type"))
    header_list_ = curl_slist_append(header_list_, "Content-Type:");
  // header_list_ must outlive the transfer, which is why the destructor frees it.
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

// Steps run in order: validation without network use, opening the body file so an open failure is
// a Request error naming the URL, then creating and configuring the handles and adding them. On
// any failure the destructor frees whatever was made. moved() starts the stall clock from now
// rather than from construction.
Result<void> Transfer::start() {
  ZELTO_TRY_VOID(validate());
  if (request_.body.kind() == Body::Kind::FileRange) {
    auto file = request_.body.storage().open_file(request_.body.path());
    if (!file) {
      return fail(failure(FailureKind::Request, display_url_,
                          fmt::format("cannot open the request body's file: {}", io_reason(file.error()))));
    }
    body_file_ = std::move(*file);
  }

  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr || multi_ == nullptr) return fail(builder_error("libcurl could not create a handle"));
  set_up_handle();
  set_up_exchange();
  set_headers();
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail(builder_error("libcurl refused the transfer"));
  moved();
  return wait_for_headers();
}

// Runs the transfer until the final reply's status and headers are in.
Result<void> Transfer::wait_for_headers() {
  while (!headers_done_ && !done_) pump(false);
  // Reached when the final headers are in or the transfer ended. A successful end that saw a
  // status line but no closing blank line still counts as a reply. Anything else is a Request
  // failure, while failures after this point are Body failures from check_complete.
  if (!headers_done_) {
    if (result_ == CURLE_OK && status_ > 0) {
      headers_done_ = true;  // a reply without body whose header end we did not see
    } else {
      return fail(transfer_error(FailureKind::Request));
    }
  }
  char* eff = nullptr;
  // After followed redirects this is the last URL. The request URL is used when libcurl gives
  // none.
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &eff);
  effective_url_ = eff ? eff : request_.url;
  // The caller's time starts counting from here, when it gets the reply.
  handed_at_ = std::chrono::steady_clock::now();
  return {};
}

// One perform step, then completion messages are drained. With a single easy handle, DONE is
// always this transfer. A multi error becomes a receive error carrying libcurl's multi text. The
// poll waits only when the awaited headers or body bytes are missing, up to one second, bounded by
// the deadline and never below 1 ms: a deadline 250.3 ms away gives 251, and one already past
// gives 1.
void Transfer::pump(bool wait_for_body) {
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi_, &running);
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
  if (mc != CURLM_OK && !done_) {
    done_ = true;
    result_ = CURLE_RECV_ERROR;
    std::snprintf(errbuf_, sizeof errbuf_, "%s", curl_multi_strerror(mc));
  }
  if (done_ || check_stall()) return;
  if (!wait_for_body && headers_done_) return;
  if (wait_for_body && !pending_.empty()) return;
  int wait_ms = 1000;
  if (const auto until = deadline()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, wait_ms));
  }
  curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
}

// The earlier of the stall limit's end and the end of what the progress callback allowed.
std::optional<std::chrono::steady_clock::time_point> Transfer::deadline() const {
  std::optional<std::chrono::steady_clock::time_point> until = allowed_until_;
  if (request_.stall_timeout.count() > 0) {
    const auto stalled = last_moved_ + request_.stall_timeout;
    if (!until || stalled < *until) until = stalled;
  }
  return until;
}

// Ends the transfer as timed out once no byte has moved for the request's stall limit, or once it
// outlasted what the progress callback allowed.
bool Transfer::check_stall() {
  // The stall limit is checked before the allowance, and a zero limit turns it off. Either way
  // errbuf_ gets the reason and the result becomes a timeout, and pump stops driving the handle.
  const auto now = std::chrono::steady_clock::now();
  if (request_.stall_timeout.count() > 0 && now - last_moved_ >= request_.stall_timeout) {
    std::snprintf(errbuf_, sizeof errbuf_, "no byte moved for %lld ms",
                  static_cast<long long>(request_.stall_timeout.count()));
  } else if (allowed_until_ && now >= *allowed_until_) {
    std::snprintf(errbuf_, sizeof errbuf_, "the transfer ran past what its progress callback allowed");
  } else {
    return false;
  }
  done_ = true;
  result_ = CURLE_OPERATION_TIMEDOUT;
  return true;
}

Error Transfer::transfer_error(FailureKind when) const {
  // Precedence runs from the TLS anchor error to the body read error to libcurl's text. Too many
  // redirects during the header phase is reported as a Redirect failure, while in the body phase
  // it stays a Body failure.
  std::string reason = curl_reason(result_, errbuf_);
  if (!body_error_.empty()) reason = body_error_;
  if (!ssl_error_.empty()) reason = ssl_error_;
  if (when == FailureKind::Request && result_ == CURLE_TOO_MANY_REDIRECTS) when = FailureKind::Redirect;
  return failure(when, display_url_, reason, reach());
}

// A time-out before a connection was made was one of connecting; after it, the server was silent.
Reach Transfer::reach() const {
  // Name resolution and connect failures mean unreachable. A timeout counts as a silent server
  // only after on_prereq saw a connection. Any other code has no summary.
  switch (result_) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Reach::Unreachable;
    case CURLE_OPERATION_TIMEDOUT: return connected_ ? Reach::Silent : Reach::Unreachable;
    default: return Reach::Unknown;
  }
}

// A failed result is a Body error. HEAD, 204, 304 and 1xx replies skip the length check. Otherwise
// a parseable Content-Length must equal the bytes received, so 1000 declared and 600 received
// gives "the body ended after 600 of 1000 bytes".
Result<void> Transfer::check_complete() {
  if (checked_) return {};
  checked_ = true;
  if (result_ != CURLE_OK) return fail(transfer_error(FailureKind::Body));
  const bool bodiless = request_.method == Method::Head || status_ == 204 || status_ == 304 ||
                        (status_ >= 100 && status_ < 200);
  if (!bodiless) {
    if (auto expected = content_length(); expected && *expected != received_) {
      return fail(failure(FailureKind::Body, display_url_,
                          fmt::format("the body ended after {} of {} bytes", received_, *expected)));
    }
  }
  return {};
}

// Before pumping, the allowance deadline moves forward by the caller's time since its last piece,
// and the stall clock restarts. A paused transfer resumes only now that pending_ has been handed
// out, and pumping repeats until bytes arrive or the transfer ends.
Result<std::string_view> Transfer::next_chunk() {
  if (pending_.empty() && !done_) {
    // The time the caller took since it was handed the last piece is not the server's silence.
    if (allowed_until_) *allowed_until_ += std::chrono::steady_clock::now() - handed_at_;
    moved();
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    while (pending_.empty() && !done_) {
      pump(true);
      // A transfer paused with nothing buffered would never fill pending_, so it is resumed here.
      if (paused_ && pending_.empty()) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
    }
  }
  // Everything buffered goes out at once, so a piece can exceed the high-water mark by one
  // delivery. The swap lets both buffers keep their capacity.
  if (!pending_.empty()) {
    chunk_.clear();
    std::swap(chunk_, pending_);
    handed_ += chunk_.size();
    handed_at_ = std::chrono::steady_clock::now();
    return std::string_view(chunk_);
  }
  // At the end, the empty view is returned only after check_complete passes.
  ZELTO_TRY_VOID(check_complete());
  return std::string_view();
}

// With no earlier field, the continuation is dropped.
void Headers::append_to_last(std::string_view continuation) {
  if (fields_.empty()) return;
  fields_.back().second += " ";
  fields_.back().second += continuation;
}

// --- ResponseStream ------------------------------------------------------------------------

ResponseStream::ResponseStream(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

int ResponseStream::status() const { return exchange_->status(); }
const Headers& ResponseStream::headers() const { return exchange_->headers(); }
const std::string& ResponseStream::url() const { return exchange_->url(); }
// Same parse as the exchange's, over the same headers.
std::optional<std::uint64_t> ResponseStream::content_length() const { return content_length_of(headers()); }
std::uint64_t ResponseStream::bytes_read() const { return exchange_->bytes_read(); }

Result<std::string_view> ResponseStream::next_chunk() { return exchange_->next_chunk(); }

// Space is reserved only for a Content-Length within the limit and under 1 GiB. The limit is
// checked before each append: at 900 bytes held with limit 1000, a 200-byte chunk fails and names
// the normalized effective URL.
Result<std::string> ResponseStream::read_all(std::uint64_t limit) {
  std::string out;
  if (auto len = content_length(); len && *len <= limit && *len < (1ULL << 30)) {
    out.reserve(static_cast<std::size_t>(*len));
  }
  for (;;) {
    std::string_view chunk = ZELTO_TRY(next_chunk());
    if (chunk.empty()) break;
    if (out.size() + chunk.size() > limit) {
      return fail(failure(FailureKind::Body, normalize_url(url()),
                          fmt::format("the body is larger than {} bytes", limit)));
    }
    out.append(chunk);
  }
  return out;
}

// The first error from the sink stops reading and is returned. The rest of the body is left
// unread.
Result<void> ResponseStream::read_to(const std::function<Result<void>(std::string_view)>& sink) {
  for (;;) {
    std::string_view chunk = ZELTO_TRY(next_chunk());
    if (chunk.empty()) return {};
    ZELTO_TRY_VOID(sink(chunk));
  }
}

// --- Client --------------------------------------------------------------------------------

Client::Client(std::shared_ptr<const Transport> transport) : transport_(std::move(transport)) {}

Result<ResponseStream> Client::open(const Request& request) const { return transport_->open(request); }

// The whole body is read before status, headers and URL are copied, so any read error means no
// Response at all.
Result<Response> Client::send(const Request& request) const {
  ResponseStream stream = ZELTO_TRY(open(request));
  Response response;
  response.body = ZELTO_TRY(stream.read_all());
  response.status = stream.status();
  response.headers = stream.headers();
  response.url = stream.url();
  return response;
}

// --- The libcurl transport -------------------------------------------------------------------

CurlTransport::CurlTransport(ClientOptions options) : impl_(std::make_shared<Impl>()) {
  // An explicit option wins over SSL_CERT_FILE, and an empty variable is ignored. Either file adds
  // anchors through on_ssl_ctx rather than replacing the defaults.
  if (options.extra_ca_file) {
    impl_->extra_ca_file = options.extra_ca_file->string();
  } else if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && env[0] != '\0') {
    impl_->extra_ca_file = std::string(env);
  }
}

Result<ResponseStream> CurlTransport::open(const Request& request) const {
  // Each request gets its own Transfer sharing this transport's Impl. If start fails, the
  // unique_ptr frees the handles.
  auto transfer = std::make_unique<Transfer>(impl_, request);
  ZELTO_TRY_VOID(transfer->start());
  return ResponseStream(std::move(transfer));
}

Client curl_client(ClientOptions options) { return Client(std::make_shared<const CurlTransport>(std::move(options))); }

// --- Texts -----------------------------------------------------------------------------------

std::string_view reason_phrase(int status) {
  // Unknown codes give an empty phrase, which status_text checks for.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
std::string status_text(int status) {
  std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, phrase);
}

std::string normalize_url(std::string_view url) {
  global_init();
  std::string text(url);
  CURLU* u = curl_url();
  std::string out = text;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      std::string h = host;
      for (char& c : h) c = lower(c);
      curl_url_set(u, CURLUPART_HOST, h.c_str(), 0);
    }
    curl_free(host);
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && full != nullptr) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// 4xx codes are client errors and 5xx server errors. Everything else, including 3xx, is
// unexpected. For 503 the text starts "HTTP status server error (503 Service Unavailable)".
Error status_error(int status, std::string_view url) {
  std::string message;
  if (status >= 400 && status <= 499) {
    message = fmt::format("HTTP status client error ({}) for url ({})", status_text(status), url);
  } else if (status >= 500 && status <= 599) {
    message = fmt::format("HTTP status server error ({}) for url ({})", status_text(status), url);
  } else {
    message = fmt::format("unexpected HTTP status ({}) for url ({})", status_text(status), url);
  }
  std::string debug = fmt::format("HttpError {{ kind: Status({}), url: {} }}", status, debug_quote(url));
  return Error::wrap(ErrorKind::Http, Cause{std::move(message), std::move(debug), 0});
}

Error decode_error(std::string_view reason) {
  std::string debug = fmt::format("HttpError {{ kind: Decode, source: {} }}", debug_quote(reason));
  return Error::wrap(ErrorKind::Http, Cause{"error decoding response body", std::move(debug), 0});
}

// No URL is given, so the debug form shows None.
Error builder_error(std::string_view reason) { return failure(FailureKind::Builder, "", reason); }

Error request_error(std::string_view url, std::string_view reason) {
  return failure(FailureKind::Request, url, reason);
}

// Unreachable reach gives the "Could not reach the server" summary.
Error unreachable_error(std::string_view url, std::string_view reason) {
  return failure(FailureKind::Request, url, reason, Reach::Unreachable);
}

// Silent reach with a Request kind gives the "did not answer" summary.
Error no_answer_error(std::string_view url, std::string_view reason) {
  return failure(FailureKind::Request, url, reason, Reach::Silent);
}

Error body_error(std::string_view url, std::string_view reason) { return failure(FailureKind::Body, url, reason); }

// Silent reach with a Body kind gives the "stopped answering" summary.
Error stalled_body_error(std::string_view url, std::string_view reason) {
  return failure(FailureKind::Body, url, reason, Reach::Silent);
}

// The host, plus ":port" only when the port is not the scheme's default. Text that does not parse
// is returned whole.
std::string authority_of(std::string_view url) {
  global_init();
  const std::string text(url);
  std::string out = text;
  CURLU* u = curl_url();
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    out = host;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && port != nullptr) {
      out += ":";
      out += port;
    }
    curl_free(port);
  }
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

// The first Content-Length field, trimmed: " 1024 " gives 1024, while "12abc" or an overflowing
// value gives nullopt, and check_complete then skips its length check.
std::optional<std::uint64_t> content_length_of(const Headers& headers) {
  auto v = headers.get("content-length");
  std::uint64_t n = 0;
  if (v && parse_u64(trim(*v), n)) return n;
  return std::nullopt;
}

}  // namespace zelto::http
