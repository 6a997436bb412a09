// The S3 client's retry and error paths against an in-process transport with exact faults:
// statuses, resets after a number of bytes, short bodies and slow replies, with the retry jitter,
// the waits between attempts and both clocks under the test's control.
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client_failure.hpp"
#include "fake_transport.hpp"
#include "real_network.hpp"
#include "s3/client.hpp"

namespace zelto::s3 {
namespace {

using zelto::testing::FakeNetwork;
using zelto::testing::FakeReply;
using zelto::testing::FakeTransport;
using test::Failure;
using test::failure;

// The endpoint is a closed loopback port: the fake answers, nothing connects.

std::string no_such_key() {
  return "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>The key does not exist</Message>"
         "<RequestId>R1</RequestId></Error>";
}

// A UTC clock that keeps pace with a monotonic one from a fixed date, and steps by `step` once
// `step_at` has passed on it, as the system's date steps on resume from suspend, at an NTP
// correction or when it is set by hand.
class SteppingDate final : public Clock {
 public:
  explicit SteppingDate(std::shared_ptr<const MonotonicClock> steady) : steady_(std::move(steady)) {}
  static constexpr UtcTime kOrigin{std::chrono::hours(24 * 365 * 55)};

  UtcTime now() const override {
    const auto since = steady_->now().time_since_epoch();
    return kOrigin + since + (since >= step_at ? step : std::chrono::nanoseconds(0));
  }
  std::chrono::nanoseconds step_at = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds step{0};

 private:
  std::shared_ptr<const MonotonicClock> steady_;
};

class FakeS3Test : public ::testing::Test {
 protected:
  Client client(std::optional<double> jitter = 0.5, int attempts = 3) {
    Config c(net_.client, zelto::testing::system_clock(), zelto::testing::system_monotonic_clock(),
             jitter ? Jitter([j = *jitter] { return j; }) : Jitter());
    c.region = "us-east-1";
    c.endpoint = Endpoint{"http", "127.0.0.1:9", ""};
    c.credentials_provider = std::make_shared<sigv4::StaticCredentialsProvider>(
        sigv4::AwsCredentials{"AKIDFAKE", "fake-secret-key", std::nullopt, std::nullopt, "test"});
    c.retry.max_attempts = attempts;
    c.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    return Client(std::move(c));
  }
  FakeTransport& transport() { return *net_.transport; }

  // A network of its own whose slow replies and the client's pauses pass on one virtual monotonic
  // clock, with a UTC clock that follows it (and may step).
  struct VirtualTime {
    FakeNetwork net;
    std::shared_ptr<FixedMonotonicClock> clock = std::make_shared<FixedMonotonicClock>();
    std::shared_ptr<SteppingDate> date = std::make_shared<SteppingDate>(clock);
    std::chrono::nanoseconds elapsed() const { return clock->now().time_since_epoch(); }
  };
  Client client_on(VirtualTime& time, double jitter) {
    time.net.transport->set_clock(time.clock);
    Config config = client(jitter).config();
    config.http_client = time.net.client;
    config.clock = time.date;
    config.monotonic_clock = time.clock;
    config.sleep = [clock = time.clock](std::chrono::milliseconds d) { clock->advance(d); };
    return Client(std::move(config));
  }
  // Reads a streamed body to its end, or to the failure that ends it.
  static Result<std::uint64_t> read_through(ByteStream& body) {
    std::uint64_t read = 0;
    for (;;) {
      auto chunk = ZELTO_TRY(body.next_chunk());
      if (chunk.empty()) return read;
      read += chunk.size();
    }
  }

  FakeNetwork net_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(FakeS3Test, BackOffIsTheJitterTimesTheExponentialCapAndStopsAfterThreeAttempts) {
  struct Case {
    double jitter;
    std::vector<std::chrono::milliseconds> sleeps;
  } cases[] = {
      {0.0, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}},
      {0.5, {std::chrono::milliseconds(500), std::chrono::milliseconds(1000)}},
      {0.999, {std::chrono::milliseconds(999), std::chrono::milliseconds(1998)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jitter);
    sleeps_.clear();
    for (int i = 0; i < 3; ++i) transport().queue(FakeReply::with_status(503, "<Error><Code>SlowDown</Code></Error>"));
    const std::size_t before = transport().request_count();
    auto put = client(c.jitter).put_object({"b", "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
    ASSERT_FALSE(put);
    EXPECT_EQ(failure(put.error()).field("code"), "SlowDown");
    EXPECT_EQ(transport().request_count() - before, 3u);
    EXPECT_EQ(sleeps_, c.sleeps);
  }
}

TEST_F(FakeS3Test, TheBackOffNeverExceedsItsMaximum) {
  Config c = client(0.999).config();
  c.retry = RetryConfig{6, std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};
  for (int i = 0; i < 6; ++i) transport().queue(FakeReply::with_status(500));
  auto head = Client(c).head_object({"b", "k", std::nullopt});
  ASSERT_FALSE(head);
  EXPECT_EQ(failure(head.error()).field("code"), "InternalServerError");  // a bodiless reply: from the status
  using std::chrono::milliseconds;
  EXPECT_EQ(sleeps_, (std::vector<milliseconds>{milliseconds(999), milliseconds(1998), milliseconds(2997),
                                                milliseconds(2997), milliseconds(2997)}));
}

TEST_F(FakeS3Test, ClientErrorsAreNotRetried) {
  transport().queue(FakeReply::with_status(404, no_such_key()));
  auto get = client().get_object({"b", "k", std::nullopt, std::nullopt});
  ASSERT_FALSE(get);
  const Failure missing = failure(get.error());
  EXPECT_EQ(missing.context,
            "service error: NoSuchKey: The key does not exist (ServiceError { operation: \"GetObject\", status: 404, "
            "code: \"NoSuchKey\", message: \"The key does not exist\", request_id: Some(\"R1\"), endpoint: None, "
            "region: None })");
  EXPECT_EQ(missing.field("code"), "NoSuchKey");
  EXPECT_EQ(missing.field("request_id"), "R1");
  EXPECT_EQ(transport().request_count(), 1u);
  EXPECT_TRUE(sleeps_.empty());

  transport().queue(FakeReply::with_status(404));
  auto head = client().head_object({"b", "k", std::nullopt});
  ASSERT_FALSE(head);
  EXPECT_EQ(failure(head.error()).field("code"), "NotFound");
  EXPECT_EQ(failure(head.error()).field("status"), "404");
  EXPECT_EQ(transport().request_count(), 2u);
}

// The head that asks whether an object is there: S3's not-found answers are none, every other
// failure stays one, worded as the plain head words it.
TEST_F(FakeS3Test, AHeadIfPresentAnswersNoneForEachNotFoundAndFailsOnTheRest) {
  const char* not_found[] = {"NoSuchKey", "NoSuchVersion", "NotFound", "NoSuchBucket"};
  for (const char* code : not_found) {
    SCOPED_TRACE(code);
    transport().queue(FakeReply::with_status(404, std::string("<Error><Code>") + code + "</Code></Error>"));
    auto head = client().head_object_if_present({"b", "k", std::nullopt});
    ASSERT_TRUE(head) << head.error().payload_text();
    EXPECT_FALSE(*head);
  }
  transport().queue(FakeReply::with_status(404));  // a bodiless 404
  auto bodiless = client().head_object_if_present({"b", "k", std::nullopt});
  ASSERT_TRUE(bodiless);
  EXPECT_FALSE(*bodiless);
  EXPECT_EQ(transport().request_count(), 5u);

  transport().queue(FakeReply::ok().header("x-amz-version-id", "v7"));
  auto there = client().head_object_if_present({"b", "k", std::nullopt});
  ASSERT_TRUE(there && *there);
  EXPECT_EQ((*there)->version_id, "v7");

  transport().queue(FakeReply::with_status(403));
  auto denied = client().head_object_if_present({"b", "k", std::nullopt});
  ASSERT_FALSE(denied);
  const Failure f = failure(denied.error());
  EXPECT_EQ(f.context,
            "service error: Forbidden (ServiceError { operation: \"HeadObject\", status: 403, code: \"Forbidden\", "
            "message: \"\", request_id: None, endpoint: None, region: None })");
  EXPECT_EQ(transport().request_count(), 7u);  // a refusal is not retried
}

TEST_F(FakeS3Test, AReplyBodyThatBreaksOffIsRetriedUntilOneArrivesWhole) {
  const std::string complete =
      "<CompleteMultipartUploadResult><ETag>\"e\"</ETag><ChecksumSHA256>abc=-2</ChecksumSHA256>"
      "</CompleteMultipartUploadResult>";
  FakeReply reset = FakeReply::ok(complete);
  reset.reset_after = 10;
  FakeReply short_body = FakeReply::ok(complete);
  short_body.content_length = complete.size() + 5;
  transport().queue(reset);
  transport().queue(short_body);
  transport().queue(FakeReply::ok(complete));
  auto done = client().complete_multipart_upload({"b", "k", "up-1", {{"\"e\"", std::nullopt, 1}}});
  ASSERT_TRUE(done) << done.error().payload_text();
  EXPECT_EQ(done->checksum_sha256, "abc=-2");
  EXPECT_EQ(transport().request_count(), 3u);
  EXPECT_EQ(sleeps_.size(), 2u);

  // Every attempt breaks off: the last failure is reported as an unreadable reply.
  for (int i = 0; i < 3; ++i) transport().queue(reset);
  auto failed = client().complete_multipart_upload({"b", "k", "up-1", {{"\"e\"", std::nullopt, 1}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failure(failed.error()).text, "response error");
  const std::string text = failed.error().payload_text();
  EXPECT_EQ(text.rfind("response error: the reply body could not be read (", 0), 0u) << text;
  EXPECT_NE(text.find("Connection reset by peer"), std::string::npos) << text;
  EXPECT_EQ(transport().request_count(), 6u);
}

TEST_F(FakeS3Test, AStreamedObjectThatBreaksOffFailsItsReaderAndIsNotSentAgain) {
  FakeReply reply = FakeReply::ok(std::string(100, 'a'));
  reply.reset_after = 40;
  reply.chunk_size = 16;
  transport().queue(reply);
  auto get = client().get_object({"b", "k", std::nullopt, std::nullopt});
  ASSERT_TRUE(get) << get.error().payload_text();
  EXPECT_EQ(get->content_length, 100u);
  std::string read;
  Result<std::string_view> chunk;
  while ((chunk = get->body.next_chunk()) && !chunk->empty()) read += *chunk;
  ASSERT_FALSE(chunk);
  EXPECT_EQ(read.size(), 40u);
  EXPECT_EQ(chunk.error().kind(), ErrorKind::Io);
  EXPECT_EQ(chunk.error().source()->message, "request or response body error");
  EXPECT_EQ(transport().request_count(), 1u);
}

TEST_F(FakeS3Test, ARefusedOrSlowConnectionIsADispatchFailureRetriedWithoutRealWaiting) {
  FakeReply slow = FakeReply::ok();
  slow.delay = std::chrono::minutes(2);  // beyond the client's stall timeout
  transport().queue(FakeReply::refused());
  transport().queue(slow);
  transport().queue(FakeReply::ok().header("x-amz-version-id", "v2"));
  const auto started = std::chrono::steady_clock::now();
  auto put = client().put_object({"b", "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_TRUE(put) << put.error().payload_text();
  EXPECT_EQ(put->version_id, "v2");
  EXPECT_EQ(transport().request_count(), 3u);
  EXPECT_EQ(transport().elapsed(), std::chrono::seconds(15));  // cut short by the stall limit
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  for (const auto& sent : transport().requests()) {
    EXPECT_EQ(sent.stall_timeout, std::chrono::seconds(15));
    EXPECT_EQ(sent.connect_timeout, std::chrono::milliseconds(3100));
    EXPECT_FALSE(sent.follow_redirects);
  }

  for (int i = 0; i < 3; ++i) transport().queue(slow);
  auto head = client().head_object({"b", "k", std::nullopt});
  ASSERT_FALSE(head);
  EXPECT_EQ(failure(head.error()).text, "dispatch failure");
  EXPECT_EQ(head.error().payload_text().rfind(
                "dispatch failure: HTTP client error: error sending request for url (http://127.0.0.1:9/b/k)", 0),
            0u)
      << head.error().payload_text();
}

// A server that takes every connection and never answers: each attempt ends at its stall limit,
// and the retries stop within the request's 45 s, measured on the clock the waiting moves.
TEST_F(FakeS3Test, AStalledServerEndsTheAttemptsWithin45SecondsAndSaysItDidNotAnswer) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    double jitter;
    std::vector<milliseconds> stall_timeouts;  // of the attempts, in order
    milliseconds elapsed;                      // waiting and pauses, on the virtual clock
  } cases[] = {
      // 15 s, pause 0 s, 15 s, pause 0 s: 45 - 30 - 3.1 s of connect time leaves 11 s.
      {0.0, {seconds(15), seconds(15), seconds(11)}, seconds(41)},
      // 15 s, pause 0.5 s, 15 s, pause 1 s: 10.4 s left, cut to whole seconds.
      {0.5, {seconds(15), seconds(15), seconds(10)}, milliseconds(41'500)},
      // 15 s, pause 0.999 s, 15 s, pause 1.998 s: 8.9 s left.
      {0.999, {seconds(15), seconds(15), seconds(8)}, milliseconds(40'997)},
  };
  FakeReply silent = FakeReply::ok();
  silent.delay = std::chrono::hours(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jitter);
    VirtualTime time;
    time.net.transport->set_handler([&](const http::Request&) { return silent; });
    auto get = client_on(time, c.jitter).get_object({"b", "k", std::nullopt, std::nullopt});
    ASSERT_FALSE(get);
    std::vector<milliseconds> stalls;
    for (const auto& sent : time.net.transport->requests()) stalls.push_back(sent.stall_timeout);
    EXPECT_EQ(stalls, c.stall_timeouts);
    EXPECT_EQ(time.elapsed(), c.elapsed);
    EXPECT_LE(time.elapsed(), seconds(45));
    EXPECT_EQ(failure(get.error()).text, "dispatch failure");
    EXPECT_EQ(get.error().summary(), "The server at 127.0.0.1:9 did not answer");
  }

  // Slow answers that never stall for the limit, nor fall behind 1 KiB a second for it: a wait,
  // 16 KiB, another wait, 16 KiB. Once the request's time is spent, no attempt follows. The
  // second attempt gets the 13 s left as its stall limit.
  VirtualTime time;
  FakeNetwork& net = time.net;
  auto slow_503 = [](int s) {
    FakeReply r = FakeReply::with_status(503, std::string(32 * 1024, 'x'));
    r.delay = seconds(s);
    r.chunk_size = 16 * 1024;
    r.chunk_delay = seconds(s);
    return r;
  };
  net.transport->queue(slow_503(14));  // 28 s
  net.transport->queue(slow_503(12));  // 24 s more
  net.transport->queue(FakeReply::ok());
  auto put = client_on(time, 0.0).put_object({"b", "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
  ASSERT_FALSE(put);
  EXPECT_EQ(failure(put.error()).field("status"), "503");
  EXPECT_FALSE(put.error().summary());  // the server did answer
  ASSERT_EQ(net.transport->request_count(), 2u);
  EXPECT_EQ(net.transport->requests()[1].stall_timeout, seconds(13));
  EXPECT_EQ(net.transport->queued(), 1u);
}

// The 45 s bound counts only time stalled (no byte, or bytes behind 1 KiB a second; see the trickle
// test below): a transfer that was moving at an ordinary pace when it broke off keeps its retries
// however long it ran, while stalls still end the request within 45 s of silence, on the clock the
// waiting moves.
TEST_F(FakeS3Test, OnlyTimeWithoutAByteCountsAgainstTheRetriesBound) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  FakeReply silent = FakeReply::ok();
  silent.delay = std::chrono::hours(1);
  auto moving = [](seconds for_how_long) {
    FakeReply r = FakeReply::ok();
    r.sending = for_how_long;
    return r;
  };
  FakeReply reset_after_60 = moving(seconds(60));
  reset_after_60.reset_while_sending = true;
  FakeReply stall_after_50 = moving(seconds(50));
  stall_after_50.delay = std::chrono::hours(1);
  FakeReply done = FakeReply::ok().header("x-amz-version-id", "v2");

  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    bool succeeds;
    std::vector<milliseconds> stall_timeouts;  // of the attempts, in order
    milliseconds elapsed;                      // on the virtual clock
  } cases[] = {
      {"moving for 60 s, then reset", {reset_after_60, done}, true, {seconds(15), seconds(15)},
       milliseconds(60'500)},
      // 15 s, pause 0.5 s, 15 s, pause 1 s: 10.4 s left, cut to whole seconds.
      {"three stalls", {silent, silent, silent}, false, {seconds(15), seconds(15), seconds(10)},
       milliseconds(41'500)},
      // The 50 s of moving bytes do not count: the silence after them gets the whole bound.
      {"moving for 50 s, then stalls", {stall_after_50, silent, silent}, false,
       {seconds(15), seconds(15), seconds(10)}, milliseconds(91'500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTime time;
    for (const auto& r : c.replies) time.net.transport->queue(r);
    auto put = client_on(time, 0.5).put_object({"b", "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
    std::vector<milliseconds> stalls;
    for (const auto& sent : time.net.transport->requests()) stalls.push_back(sent.stall_timeout);
    EXPECT_EQ(stalls, c.stall_timeouts);
    EXPECT_EQ(time.elapsed(), c.elapsed);
    EXPECT_EQ(time.net.transport->queued(), 0u);
    if (c.succeeds) {
      ASSERT_TRUE(put) << put.error().payload_text();
      EXPECT_EQ(put->version_id, "v2");
    } else {
      ASSERT_FALSE(put);
      EXPECT_EQ(failure(put.error()).text, "dispatch failure");
      EXPECT_EQ(put.error().summary(), "The server at 127.0.0.1:9 did not answer");
    }
  }
}

// A server that keeps a transfer alive with a byte every 0.9 s holds it no longer than one that
// sends nothing: below 1 KiB a second for the stall limit, an attempt ends as a stall at the same
// point would, with the same texts, and that time counts against the request's 45 s.
TEST_F(FakeS3Test, ATrickleEndsAsAStallThereWouldWithinTheRetriesBound) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  auto trickling = [](FakeReply r) {
    r.chunk_size = 1;
    r.chunk_delay = milliseconds(900);
    return r;
  };
  auto stalling = [](FakeReply r) {
    r.body_delay = std::chrono::hours(1);
    return r;
  };
  const FakeReply error_body = FakeReply::with_status(500, std::string(200, 'e'));
  FakeReply silent = FakeReply::ok();
  silent.delay = std::chrono::hours(1);
  FakeReply slow_reader = FakeReply::ok();
  slow_reader.sending = std::chrono::hours(1);
  slow_reader.sending_tick = milliseconds(900);
  slow_reader.sending_tick_bytes = 1;

  struct Case {
    std::string name;
    bool upload;        // a PutObject, else a GetObject
    FakeReply stalled;  // a server that stops at the same point
    FakeReply trickle;
    std::string text;
  } cases[] = {
      {"a 500 whose body comes a byte every 0.9 s", false, stalling(error_body), trickling(error_body),
       "service error"},
      {"a server that takes the upload a byte every 0.9 s", true, silent, slow_reader, "dispatch failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    for (const FakeReply& reply : {c.stalled, c.trickle}) {
      VirtualTime time;
      time.net.transport->set_handler([reply](const http::Request&) { return reply; });
      Client s3 = client_on(time, 0.5);
      std::optional<Error> error;
      if (c.upload) {
        auto put = s3.put_object({"b", "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
        ASSERT_FALSE(put);
        error = put.error();
      } else {
        auto get = s3.get_object({"b", "k", std::nullopt, std::nullopt});
        ASSERT_FALSE(get);
        error = get.error();
      }
      std::vector<milliseconds> stalls;
      for (const auto& sent : time.net.transport->requests()) stalls.push_back(sent.stall_timeout);
      // 15 s, pause 0.5 s, 15 s, pause 1 s: 10.4 s left, cut to whole seconds.
      EXPECT_EQ(stalls, (std::vector<milliseconds>{seconds(15), seconds(15), seconds(10)}));
      EXPECT_EQ(time.elapsed(), milliseconds(41'500));
      EXPECT_EQ(failure(*error).text, c.text);
      texts.push_back(error->payload_text() + " / " + error->summary().value_or("no summary"));
    }
    EXPECT_EQ(texts[0], texts[1]);
  }
}

// An object whose body trickles: its reader fails 15 s in, as one whose body stops there would,
// and the object is not asked for again.
TEST_F(FakeS3Test, AnObjectWhoseBodyTricklesFailsItsReaderAsAStoppedOneWould) {
  FakeReply trickle = FakeReply::ok(std::string(200, 'o'));
  trickle.chunk_size = 1;
  trickle.chunk_delay = std::chrono::milliseconds(900);
  FakeReply stalled = FakeReply::ok(std::string(200, 'o'));
  stalled.body_delay = std::chrono::hours(1);
  std::vector<std::string> texts;
  for (const FakeReply& reply : {stalled, trickle}) {
    VirtualTime time;
    time.net.transport->queue(reply);
    auto get = client_on(time, 0.5).get_object({"b", "k", std::nullopt, std::nullopt});
    ASSERT_TRUE(get) << get.error().payload_text();
    auto body = get->body.collect();
    ASSERT_FALSE(body);
    EXPECT_EQ(time.elapsed(), std::chrono::seconds(15));
    EXPECT_EQ(time.net.transport->request_count(), 1u);
    EXPECT_EQ(body.error().kind(), ErrorKind::Io);
    texts.push_back(body.error().message() + " / " + body.error().summary().value_or("no summary"));
  }
  EXPECT_EQ(texts[0], texts[1]);
}

// A transfer at an ordinary pace is never cut, however long it takes: 50 KiB a second for ten
// minutes either way, and a reader that takes 20 s of its own now and then.
TEST_F(FakeS3Test, ASlowButSteadyTransferIsNeverCut) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  constexpr std::size_t kPiece = 4096;  // each 80 ms: 50 KiB a second
  constexpr std::size_t kPieces = 7501;
  FakeReply upload = FakeReply::ok().header("x-amz-version-id", "v2");
  upload.sending = std::chrono::minutes(10);
  upload.sending_tick = milliseconds(80);
  upload.sending_tick_bytes = kPiece;
  FakeReply download = FakeReply::ok(std::string(kPiece * kPieces, 'd'));
  download.chunk_size = kPiece;
  download.chunk_delay = milliseconds(80);

  {
    VirtualTime time;
    time.net.transport->queue(upload);
    auto put = client_on(time, 0.5).put_object({"b", "k", RequestBody::from_bytes("x"), std::nullopt, std::nullopt});
    ASSERT_TRUE(put) << put.error().payload_text();
    EXPECT_EQ(put->version_id, "v2");
    EXPECT_EQ(time.elapsed(), std::chrono::minutes(10));
    EXPECT_EQ(time.net.transport->request_count(), 1u);
  }
  for (const seconds reader_pause : {seconds(0), seconds(20)}) {
    SCOPED_TRACE(reader_pause.count());
    VirtualTime time;
    time.net.transport->queue(download);
    auto get = client_on(time, 0.5).get_object({"b", "k", std::nullopt, std::nullopt});
    ASSERT_TRUE(get) << get.error().payload_text();
    std::uint64_t read = 0;
    std::size_t pieces = 0;
    for (;;) {
      auto chunk = get->body.next_chunk();
      ASSERT_TRUE(chunk) << chunk.error().payload_text();
      if (chunk->empty()) break;
      read += chunk->size();
      if (++pieces % 100 == 0) time.clock->advance(reader_pause);
    }
    EXPECT_EQ(read, kPiece * kPieces);
    EXPECT_EQ(time.elapsed(), milliseconds(80) * (kPieces - 1) + reader_pause * (kPieces / 100));
    EXPECT_EQ(time.net.transport->request_count(), 1u);
  }
}

// The system's date may step at any moment, either way; the limits of a transfer are measured on
// the monotonic clock, so a step neither cuts a steady download nor spends or lengthens the
// retries' 45 s. Signatures still carry the stepped date.
struct DateStep {
  std::string name;
  std::chrono::seconds by;
};
const DateStep kDateSteps[] = {{"2 minutes forward", std::chrono::minutes(2)},
                               {"1 minute back", -std::chrono::minutes(1)}};

TEST_F(FakeS3Test, ASteadyDownloadIsNotCutWhenTheSystemDateSteps) {
  constexpr std::size_t kPiece = 4096;  // each 80 ms: 50 KiB a second, for 20 s
  constexpr std::size_t kPieces = 251;
  FakeReply download = FakeReply::ok(std::string(kPiece * kPieces, 'd'));
  download.chunk_size = kPiece;
  download.chunk_delay = std::chrono::milliseconds(80);
  for (const DateStep& step : kDateSteps) {
    SCOPED_TRACE(step.name);
    VirtualTime time;
    time.date->step_at = std::chrono::seconds(4);
    time.date->step = step.by;
    time.net.transport->queue(download);
    auto get = client_on(time, 0.5).get_object({"b", "k", std::nullopt, std::nullopt});
    ASSERT_TRUE(get) << get.error().payload_text();
    auto read = read_through(get->body);
    ASSERT_TRUE(read) << read.error().payload_text();
    EXPECT_EQ(*read, kPiece * kPieces);
    EXPECT_EQ(time.elapsed(), std::chrono::milliseconds(80) * (kPieces - 1));
    EXPECT_EQ(time.date->now(), SteppingDate::kOrigin + time.elapsed() + step.by);  // the date did step
    EXPECT_EQ(time.net.transport->request_count(), 1u);
  }
}

TEST_F(FakeS3Test, TheRetriesBoundOfAStalledServerHoldsWhenTheSystemDateSteps) {
  using std::chrono::seconds;
  FakeReply silent = FakeReply::ok();
  silent.delay = std::chrono::hours(1);
  auto amz_date = [](UtcTime at) {
    return fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(at));
  };
  for (const DateStep& step : kDateSteps) {
    SCOPED_TRACE(step.name);
    VirtualTime time;
    time.date->step_at = seconds(4);
    time.date->step = step.by;
    time.net.transport->set_handler([&](const http::Request&) { return silent; });
    auto get = client_on(time, 0.0).get_object({"b", "k", std::nullopt, std::nullopt});
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().summary(), "The server at 127.0.0.1:9 did not answer");
    // As without a step: 15 s, 15 s, then what is left of the 45 s after 3.1 s of connect time.
    const auto sent = time.net.transport->requests();
    ASSERT_EQ(sent.size(), 3u);
    const std::chrono::milliseconds stalls[] = {seconds(15), seconds(15), seconds(11)};
    const UtcTime signed_at[] = {SteppingDate::kOrigin, SteppingDate::kOrigin + seconds(15) + step.by,
                                 SteppingDate::kOrigin + seconds(30) + step.by};
    for (std::size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sent[i].stall_timeout, stalls[i]);
      EXPECT_EQ(sent[i].headers.get("x-amz-date"), amz_date(signed_at[i]));
    }
    EXPECT_EQ(time.elapsed(), seconds(41));
  }
}

// The floor judges the pace over the last 15 s but for its longest pause: a transfer that is back
// at 1 KiB a second or more after a pause shorter than the stall limit is not cut, wherever the
// pause falls, while one that drops below the floor after a fast start is cut once the fast bytes
// have left the window.
TEST_F(FakeS3Test, ASlowTransferAfterAPauseShorterThanTheStallLimitIsJudgedOnItsPaceAlone) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  constexpr std::uint64_t kFast = 200 * 1024;  // 50 KiB a second for the first 4 s
  auto after_pause = [](std::size_t piece, milliseconds every, std::size_t pieces) {
    FakeReply r = FakeReply::ok(std::string(piece * pieces, 'p'));
    r.body_delay = seconds(10);
    r.chunk_size = piece;
    r.chunk_delay = every;
    return r;
  };
  auto fast_then = [&](milliseconds pause, std::size_t piece, milliseconds every, std::size_t slow_pieces) {
    FakeReply r = FakeReply::ok(std::string(kFast + piece * slow_pieces, 'p'));
    r.chunk_size = piece;
    r.chunk_delay_at = [=](std::uint64_t offset) {
      if (offset < kFast) return milliseconds(40) * static_cast<std::int64_t>(piece / 2048);
      return offset == kFast ? pause : every;
    };
    return r;
  };
  struct Case {
    std::string name;
    FakeReply reply;
    bool succeeds;
    milliseconds elapsed;  // the whole read, or until the cut
  } cases[] = {
      {"10 s before the body, then 2 KiB a second", after_pause(2048, seconds(1), 60), true, seconds(69)},
      {"10 s before the body, then 1 KiB a second", after_pause(1024, seconds(1), 60), true, seconds(69)},
      {"fast for 4 s, a 10 s pause, then 2 KiB a second", fast_then(seconds(10), 2048, seconds(1), 60), true,
       milliseconds(3'960 + 10'000 + 59'000)},
      // Below the floor after the pause-free fast start: 2 KiB every 4 s. The fast bytes keep the
      // window above the floor until they leave it, about 15 s after they ended.
      {"fast for 4 s, then 2 KiB every 4 s", fast_then(seconds(4), 2048, seconds(4), 60), false, milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTime time;
    time.net.transport->queue(c.reply);
    auto get = client_on(time, 0.5).get_object({"b", "k", std::nullopt, std::nullopt});
    ASSERT_TRUE(get) << get.error().payload_text();
    auto read = read_through(get->body);
    EXPECT_EQ(time.net.transport->request_count(), 1u);
    if (c.succeeds) {
      ASSERT_TRUE(read) << read.error().payload_text();
      EXPECT_EQ(*read, c.reply.body.size());
      EXPECT_EQ(time.elapsed(), c.elapsed);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), ErrorKind::Io);
      ASSERT_TRUE(read.error().source());
      EXPECT_EQ(read.error().source()->message, "request or response body error");
      EXPECT_GT(time.elapsed(), seconds(15));
      EXPECT_LE(time.elapsed(), seconds(19));
    }
  }
}

// S3 answers a CompleteMultipartUpload with a 200 at once and sends a blank every few seconds
// while it joins the parts: however long that takes, the reply is not cut below the floor.
TEST_F(FakeS3Test, ACompletionKeptOpenWithBlanksIsNotCutBelowTheFloor) {
  const std::string result =
      "<CompleteMultipartUploadResult><ETag>\"e\"</ETag><ChecksumSHA256>abc=-2</ChecksumSHA256>"
      "</CompleteMultipartUploadResult>";
  FakeReply kept_open = FakeReply::ok(std::string(60, ' ') + result);
  kept_open.chunk_size = 1;
  kept_open.chunk_delay = std::chrono::seconds(2);
  VirtualTime time;
  time.net.transport->queue(kept_open);
  auto done = client_on(time, 0.5).complete_multipart_upload({"b", "k", "up-1", {{"\"e\"", std::nullopt, 1}}});
  ASSERT_TRUE(done) << done.error().payload_text();
  EXPECT_EQ(done->checksum_sha256, "abc=-2");
  EXPECT_EQ(time.net.transport->request_count(), 1u);
  EXPECT_GT(time.elapsed(), std::chrono::minutes(5));
}

TEST_F(FakeS3Test, ChecksummedUploadsSendTheBodysSha256AsHeaderAndPayloadHash) {
  transport().set_handler([](const http::Request&) { return FakeReply::ok().header("ETag", "\"e\""); });
  const std::string body = "Welcome to Amazon S3.";
  ASSERT_TRUE(client().put_object({"b", "k", RequestBody::from_bytes(body), ChecksumAlgorithm::Sha256, std::nullopt}));
  ASSERT_TRUE(client().upload_part({"b", "k", "up-1", 2, RequestBody::from_bytes(body), ChecksumAlgorithm::Sha256}));
  ASSERT_TRUE(client().put_object({"b", "k", RequestBody::from_bytes(body), std::nullopt, std::nullopt}));
  const auto sent = transport().requests();
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(sent[i].url);
    EXPECT_EQ(sent[i].body, body);
    EXPECT_EQ(sent[i].headers.get("x-amz-checksum-sha256"), "RM591nyVng01JP+sF3Hfu6h9K2tLTpnkIDSouAP4sHI=");
    EXPECT_EQ(sent[i].headers.get("x-amz-sdk-checksum-algorithm"), "SHA256");
    EXPECT_EQ(sent[i].headers.get("x-amz-content-sha256"),
              "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    EXPECT_TRUE(sent[i].headers.get("authorization").value_or("").starts_with("AWS4-HMAC-SHA256 Credential=AKIDFAKE/"));
  }
  EXPECT_EQ(sent[1].url, "http://127.0.0.1:9/b/k?partNumber=2&uploadId=up-1");
  // Without a checksum, the payload hash is still the body's and no checksum header is sent.
  EXPECT_FALSE(sent[2].headers.contains("x-amz-checksum-sha256"));
  EXPECT_FALSE(sent[2].headers.contains("x-amz-sdk-checksum-algorithm"));
  EXPECT_EQ(sent[2].headers.get("x-amz-content-sha256"),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

TEST_F(FakeS3Test, NoRequestLeavesAClientWithoutClockOrJitter) {
  auto without_jitter = client(std::nullopt).get_object({"b", "k", std::nullopt, std::nullopt});
  ASSERT_FALSE(without_jitter);
  EXPECT_EQ(failure(without_jitter.error()).text, "failed to construct request");
  EXPECT_EQ(without_jitter.error().payload_text().rfind("failed to construct request: no retry jitter is configured", 0), 0u)
      << without_jitter.error().payload_text();

  Config c = client().config();
  c.clock = nullptr;
  auto without_clock = Client(c).get_object({"b", "k", std::nullopt, std::nullopt});
  ASSERT_FALSE(without_clock);
  EXPECT_EQ(without_clock.error().payload_text().rfind("failed to construct request: no clock is configured", 0), 0u)
      << without_clock.error().payload_text();

  c = client().config();
  c.monotonic_clock = nullptr;
  auto without_monotonic = Client(c).get_object({"b", "k", std::nullopt, std::nullopt});
  ASSERT_FALSE(without_monotonic);
  EXPECT_EQ(without_monotonic.error().payload_text().rfind(
                "failed to construct request: no monotonic clock is configured", 0),
            0u)
      << without_monotonic.error().payload_text();
  EXPECT_EQ(transport().request_count(), 0u);
}

}  // namespace
}  // namespace zelto::s3
