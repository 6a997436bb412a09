#include "fake_transport.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zelto::testing {
namespace {

using http::Body;
using http::Request;

// libcurl's own texts for these faults, which the real transport keeps in its debug form.
constexpr std::string_view kRefused = "Couldn't connect to server";
constexpr std::string_view kTimeout = "Timeout was reached";
constexpr std::string_view kReset = "Failure when receiving data from the peer: Connection reset by peer";
constexpr std::string_view kSendReset = "Failure when sending data to the peer: Connection reset by peer";

std::string body_bytes(const Body& body) {
  switch (body.kind()) {
    case Body::Kind::Empty: return {};
    case Body::Kind::Memory: return std::string(body.data());
    case Body::Kind::FileRange: {
      std::ifstream in(body.path(), std::ios::binary);
      in.seekg(static_cast<std::streamoff>(body.offset()));
      std::string out(static_cast<std::size_t>(body.size()), '\0');
      in.read(out.data(), static_cast<std::streamsize>(out.size()));
      out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
      return out;
    }
  }
  return {};
}

// The shortest of the request's limits on a wait without bytes (zero: none).
std::chrono::milliseconds wait_limit(const Request& request) {
  std::chrono::milliseconds limit{0};
  for (auto l : {request.total_timeout, request.stall_timeout}) {
    if (l.count() > 0 && (limit.count() == 0 || l < limit)) limit = l;
  }
  return limit;
}

// The status line and the header fields, about as many bytes as they take on the wire.
std::uint64_t header_bytes(const FakeReply& reply) {
  std::uint64_t n = std::string_view("HTTP/1.1 \r\nContent-Length: 0\r\n\r\n").size() +
                    http::status_text(reply.status).size();
  for (const auto& [name, value] : reply.headers) n += name.size() + value.size() + 4;
  return n;
}

// The peer's waits as the real transport would sit through them: each cut short where the
// request's limits, or what its progress callback last allowed, end the transfer. The allowance is
// kept on the transport's own waiting, on which the time a caller takes between reads never passes.
class Pace {
 public:
  Pace(std::shared_ptr<const FakeTransport> transport, const Request& request)
      : transport_(std::move(transport)), limit_(wait_limit(request)), on_progress_(request.on_progress) {}

  // Waits `wait`, or as much of it as the limits let pass; false when they ended the transfer.
  bool wait(std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return true;
    std::chrono::milliseconds passes = wait;
    bool ends = false;
    if (limit_.count() > 0 && wait >= limit_) {
      passes = limit_;
      ends = true;
    }
    if (allowed_until_) {
      const auto left = std::max(*allowed_until_ - transport_->elapsed(), std::chrono::milliseconds(0));
      if (wait >= left) {
        passes = std::min(passes, left);
        ends = true;
      }
    }
    transport_->pass(passes);
    return !ends;
  }
  // Bytes moved: the request hears of them and answers how much longer it may go on.
  void moved(std::uint64_t bytes) {
    if (!on_progress_) return;
    const auto allowed = on_progress_(bytes);
    allowed_until_.reset();
    if (allowed) allowed_until_ = transport_->elapsed() + *allowed;
  }

 private:
  std::shared_ptr<const FakeTransport> transport_;  // whose time the waiting passes
  std::chrono::milliseconds limit_;
  std::function<std::optional<std::chrono::milliseconds>(std::uint64_t)> on_progress_;
  std::optional<std::chrono::milliseconds> allowed_until_;  // on the transport's elapsed time
};

class FakeExchange final : public http::Exchange {
 public:
  FakeExchange(Pace pace, FakeReply reply, std::string url, std::string display_url, bool has_body,
               bool body_times_out)
      : pace_(std::move(pace)), reply_(std::move(reply)), url_(std::move(url)),
        display_url_(std::move(display_url)), body_times_out_(body_times_out) {
    for (auto& [name, value] : reply_.headers) headers_.append(name, value);
    const std::uint64_t length = reply_.content_length.value_or(reply_.body.size());
    if (!headers_.contains("content-length")) headers_.append("Content-Length", std::to_string(length));
    if (!has_body) reply_.body.clear();
    declared_ = has_body ? length : 0;
  }

  int status() const override { return reply_.status; }
  const http::Headers& headers() const override { return headers_; }
  const std::string& url() const override { return url_; }
  std::uint64_t bytes_read() const override { return handed_; }

  Result<std::string_view> next_chunk() override {
    if (body_times_out_ && declared_ > 0) return fail(http::stalled_body_error(display_url_, kTimeout));
    std::uint64_t end = reply_.body.size();
    if (reply_.reset_after) end = std::min<std::uint64_t>(end, *reply_.reset_after);
    if (handed_ < end) {
      const auto delay = reply_.chunk_delay_at ? reply_.chunk_delay_at(handed_) : reply_.chunk_delay;
      if (handed_ > 0 && !pace_.wait(delay)) {
        body_times_out_ = true;
        return fail(http::stalled_body_error(display_url_, kTimeout));
      }
      const std::uint64_t n = std::min<std::uint64_t>(std::max<std::size_t>(reply_.chunk_size, 1), end - handed_);
      chunk_ = reply_.body.substr(static_cast<std::size_t>(handed_), static_cast<std::size_t>(n));
      handed_ += n;
      pace_.moved(n);
      return std::string_view(chunk_);
    }
    if (reply_.reset_after && handed_ < declared_) return fail(http::body_error(display_url_, kReset));
    if (handed_ < declared_) {
      return fail(http::body_error(display_url_, "the body ended after " + std::to_string(handed_) + " of " +
                                                         std::to_string(declared_) + " bytes"));
    }
    return std::string_view();
  }

 private:
  Pace pace_;
  FakeReply reply_;
  std::string url_;
  std::string display_url_;
  bool body_times_out_;
  http::Headers headers_;
  std::uint64_t declared_ = 0;
  std::uint64_t handed_ = 0;
  std::string chunk_;
};

}  // namespace

void FakeTransport::queue(FakeReply reply) {
  std::lock_guard<std::mutex> guard(mutex_);
  script_.push_back(std::move(reply));
}

void FakeTransport::set_handler(Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handler_ = std::move(handler);
}

Result<http::ResponseStream> FakeTransport::open(const Request& request) const {
  const std::string display_url =
      request.display_url.empty() ? http::normalize_url(request.url) : request.display_url;
  FakeReply reply;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    sent_.push_back(SentRequest{request.method, request.url, request.headers, body_bytes(request.body),
                                request.connect_timeout, request.total_timeout, request.stall_timeout,
                                request.follow_redirects});
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    } else if (handler_) {
      reply = handler_(request);
    } else {
      reply = FakeReply::refused();
    }
  }
  if (reply.refuse) return fail(http::unreachable_error(display_url, kRefused));

  // The request's body goes out a tick at a time.
  Pace pace(shared_from_this(), request);
  for (std::chrono::milliseconds sent{0}; sent < reply.sending;) {
    const auto tick = std::min(std::max(reply.sending_tick, std::chrono::milliseconds(1)), reply.sending - sent);
    if (!pace.wait(tick)) return fail(http::no_answer_error(display_url, kTimeout));
    sent += tick;
    pace.moved(reply.sending_tick_bytes);
  }
  if (reply.reset_while_sending) return fail(http::request_error(display_url, kSendReset));

  // A reply cut short by a limit waits only that long, and then has no body to wait for.
  if (!pace.wait(reply.delay)) return fail(http::no_answer_error(display_url, kTimeout));
  pace.moved(header_bytes(reply));
  const bool has_body = request.method != http::Method::Head && reply.status != 204 && reply.status != 304;
  const bool body_times_out = !pace.wait(reply.body_delay);
  return http::ResponseStream(std::make_unique<FakeExchange>(std::move(pace), std::move(reply), request.url,
                                                             display_url, has_body, body_times_out));
}

void FakeTransport::pass(std::chrono::milliseconds wait) const {
  if (wait.count() <= 0) return;
  std::lock_guard<std::mutex> guard(mutex_);
  elapsed_ += wait;
  if (clock_) clock_->advance(wait);
}

std::vector<SentRequest> FakeTransport::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sent_;
}

std::size_t FakeTransport::request_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sent_.size();
}

std::size_t FakeTransport::queued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return script_.size();
}

void FakeTransport::set_clock(std::shared_ptr<FixedMonotonicClock> clock) {
  std::lock_guard<std::mutex> guard(mutex_);
  clock_ = std::move(clock);
}

std::chrono::milliseconds FakeTransport::elapsed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return elapsed_;
}

}  // namespace zelto::testing
