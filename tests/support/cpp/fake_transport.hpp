#pragma once
// An in-process HTTP transport for tests that need exact faults without a peer process: a
// given status, a connection refused or reset after N body bytes, a body shorter than its
// Content-Length, a reply slower than the request's timeouts. It fails with the same `Http`
// errors, in the same wording, as the libcurl transport.
//
// Slow replies are deterministic: the fake never sleeps. It adds each reply's delay to
// `elapsed()` (and to its virtual monotonic clock, when it is given one) and, when the delay reaches the
// request's total or stall timeout, fails the request (or its body) as a timeout after counting
// only that limit, as the real transport would after waiting that long. It reports progress to
// the request as the real transport does, with the bytes moved: while the request body goes out,
// when the status line comes and with each piece of the body; and it ends the transfer the same
// way where a wait outlasts what the request's progress callback last allowed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "http/http.hpp"

namespace zelto::testing {

// One scripted answer.
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The Content-Length sent; the body's own size when unset. A larger value makes the body end short.
  std::optional<std::uint64_t> content_length;
  // The peer resets the connection after this many body bytes.
  std::optional<std::uint64_t> reset_after;
  // No reply at all: the connection is refused.
  bool refuse = false;
  // How long the peer waits before its status line, and then before the body.
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds body_delay{0};
  // How long the request's body takes to go out, before the peer waits `delay`; with
  // `reset_while_sending` the peer resets the connection at its end instead. The peer takes
  // `sending_tick_bytes` of it at every `sending_tick`, an ordinary pace unless set lower.
  std::chrono::milliseconds sending{0};
  bool reset_while_sending = false;
  std::chrono::milliseconds sending_tick{500};
  std::uint64_t sending_tick_bytes = 64 * 1024;
  // The size of the pieces in which the body is handed out, and how long the peer waits before
  // each piece after the first.
  std::size_t chunk_size = 4096;
  std::chrono::milliseconds chunk_delay{0};
  // Set: the wait before the piece that starts at the given byte of the body, in place of
  // `chunk_delay`, for a pace that changes along the body.
  std::function<std::chrono::milliseconds(std::uint64_t offset)> chunk_delay_at;

  static FakeReply ok(std::string body = "") { return with_status(200, std::move(body)); }
  static FakeReply with_status(int status, std::string body = "") {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static FakeReply refused() {
    FakeReply r;
    r.refuse = true;
    return r;
  }
  FakeReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// A request as the fake received it; a file body is read from its file at the time of sending.
struct SentRequest {
  http::Method method = http::Method::Get;
  std::string url;
  http::Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = true;
};

class FakeTransport final : public http::Transport, public std::enable_shared_from_this<FakeTransport> {
 public:
  using Handler = std::function<FakeReply(const http::Request&)>;

  // Replies are given in the order they were queued; then the handler answers, if any. A request
  // with neither fails as refused (and is recorded).
  void queue(FakeReply reply);
  void set_handler(Handler handler);

  Result<http::ResponseStream> open(const http::Request& request) const override;

  std::vector<SentRequest> requests() const;
  std::size_t request_count() const;
  // Replies queued and not yet given.
  std::size_t queued() const;
  // The waiting that slow replies stood for.
  std::chrono::milliseconds elapsed() const;
  // A monotonic clock that the waiting moves forward, so that what measures intervals on it sees
  // the time pass. (A test's UTC clock, which dates things, is its own to move or step.)
  void set_clock(std::shared_ptr<FixedMonotonicClock> clock);

  // Time passing on `elapsed()` and the clock.
  void pass(std::chrono::milliseconds wait) const;

 private:

  mutable std::mutex mutex_;
  mutable std::deque<FakeReply> script_;
  Handler handler_;
  mutable std::vector<SentRequest> sent_;
  mutable std::chrono::milliseconds elapsed_{0};
  std::shared_ptr<FixedMonotonicClock> clock_;
};

// A client over a new fake transport, and the transport that scripts it. The transport is always
// shared: a reply's body passes its waiting on it.
struct FakeNetwork {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  http::Client client{transport};
};

}  // namespace zelto::testing
