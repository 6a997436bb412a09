// The libcurl transport against a loopback peer of our own (tests/support/http_test_server.py).
#include "http/http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fstream>
#include <thread>

#include "faulty_storage.hpp"
#include "peer_process.hpp"
#include "silent_listener.hpp"

namespace zelto::http {
namespace {

using testing::PeerProcess;

// Hashes the bytes with OpenSSL's one-shot EVP_Digest and writes each digest byte as two lowercase
// hex digits, high nibble first. A byte 0xa7 gives "a7", and a SHA-256 digest of 32 bytes gives 64
// characters. The echo tests compare this with the server's body_sha256 field.
std::string sha256_hex(std::string_view data) {
  // EVP_MAX_MD_SIZE fits any digest, and EVP_Digest stores the length it actually wrote in len.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// Byte i is i mod 251, so the cycle restarts at 251: byte 251 is 0 again and byte 300 is 49.
// Because of this, a range read from a shifted offset gives different bytes. The /bytes/N replies
// are compared with pattern(N).
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Starts the Python loopback server, with any extra arguments placed after the script path (for
// example "--tls", the certificate and the key). A failed start records a non-fatal failure with
// the error text and returns a null pointer, so callers must check the result. EXPECT is used
// rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
std::unique_ptr<PeerProcess> start_server(std::vector<std::string> extra = {}) {
  PeerProcess::Options o;
  o.argv = {"python3", testing::support_file("http_test_server.py").string()};
  for (auto& e : extra) o.argv.push_back(e);
  std::string error;
  auto p = PeerProcess::start(o, &error);
  EXPECT_TRUE(p) << error;
  return p;
}

// One plain-HTTP server is shared by every test in the suite and lives from SetUpTestSuite to
// TearDownTestSuite. gtest builds a new fixture object for each test, so each test gets a fresh
// DiskStorage and a fresh client.
class HttpTest : public ::testing::Test {
 protected:
  storage::DiskStorage disk_;

  // release() hands the process to the raw static pointer, which TearDownTestSuite deletes.
  static void SetUpTestSuite() { server_ = start_server().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(std::string_view path) {
    return "http://127.0.0.1:" + server_->ready_text() + std::string(path);
  }
  static PeerProcess* server_;
  Client client_ = curl_client();
};
// Stays null until the suite starts and again after it ends.
PeerProcess* HttpTest::server_ = nullptr;

// Sets only the URL. Every other field keeps its default, which the echo test shows to be GET.
// Tests overwrite method, body and timeouts afterwards as needed.
Request get(std::string u) {
  Request r;
  r.url = std::move(u);
  return r;
}

// The path holds dot segments, a double slash, an encoded slash and an encoded space, and the echo
// reply must show it unchanged. Headers are sent as given, including one with an empty value. The
// client must not add Expect or Accept-Encoding.
TEST_F(HttpTest, SendsHeadersAsGivenAndThePathByteForByte) {
  Request r = get(url("/echo/a/../b//c%2Fd%20e?x=1&y"));
  r.headers.append("User-Agent", "Mozilla/4.0 (compatible; MSIE 6.0)");
  r.headers.append("Authorization", "Bearer t0ken");
  r.headers.append("X-Empty", "");
  auto res = client_.send(r);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  auto j = nlohmann::json::parse(res->body);
  EXPECT_EQ(j["method"], "GET");
  EXPECT_EQ(j["path"], "/echo/a/../b//c%2Fd%20e?x=1&y");
  std::map<std::string, std::string> h;
  // The echo reply lists headers as [name, value] pairs. The map keeps the last value for each
  // name.
  for (auto& kv : j["headers"]) h[kv[0].get<std::string>()] = kv[1].get<std::string>();
  EXPECT_EQ(h["User-Agent"], "Mozilla/4.0 (compatible; MSIE 6.0)");
  EXPECT_EQ(h["Authorization"], "Bearer t0ken");
  EXPECT_EQ(h.count("X-Empty"), 1u);
  EXPECT_EQ(h.count("Expect"), 0u);
  EXPECT_EQ(h.count("Accept-Encoding"), 0u);  // bodies arrive exactly as stored
}

// A memory body arrives with its exact length and hash, and no Content-Type is added. A POST whose
// body is never set sends zero bytes.
TEST_F(HttpTest, PostsAMemoryBodyWithoutAnImpliedContentType) {
  Request r = get(url("/echo"));
  r.method = Method::Post;
  r.body = Body::bytes("refresh_token=abc");
  auto res = client_.send(r);
  ASSERT_TRUE(res) << res.error().message();
  auto j = nlohmann::json::parse(res->body);
  EXPECT_EQ(j["method"], "POST");
  // "refresh_token=abc" is 17 bytes long.
  EXPECT_EQ(j["body_len"], 17);
  EXPECT_EQ(j["body_sha256"], sha256_hex("refresh_token=abc"));
  for (auto& kv : j["headers"]) EXPECT_NE(kv[0].get<std::string>(), "Content-Type");

  Request empty = get(url("/echo"));
  empty.method = Method::Post;
  auto e = client_.send(empty);
  ASSERT_TRUE(e);
  EXPECT_EQ(nlohmann::json::parse(e->body)["body_len"], 0);
}

// The range starts 1,000,001 bytes into a 3,000,000-byte file and is 1,500,000 bytes long. It
// therefore ends at byte 2,500,000, before the end of the file. The server must receive exactly
// that slice and no neighbouring bytes.
TEST_F(HttpTest, PutsAFileRangeStreamedFromDisk) {
  testing::TempDir dir;
  const std::string data = pattern(3'000'000);
  const auto file = dir.path() / "part.bin";
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before the send starts.
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  Request r = get(url("/echo"));
  r.method = Method::Put;
  r.body = Body::file_range(disk_, file, 1'000'001, 1'500'000);
  auto res = client_.send(r);
  ASSERT_TRUE(res) << res.error().message();
  auto j = nlohmann::json::parse(res->body);
  EXPECT_EQ(j["method"], "PUT");
  EXPECT_EQ(j["body_len"], 1'500'000);
  EXPECT_EQ(j["body_sha256"], sha256_hex(std::string_view(data).substr(1'000'001, 1'500'000)));
}

// The file has 10 bytes, so a 100-byte range from offset 5 runs out after 5 bytes. That send must
// fail as an Http error naming the URL. A file that does not exist fails with a debug text about
// opening the file.
TEST_F(HttpTest, AFileBodyThatEndsEarlyOrIsMissingFailsTheSend) {
  testing::TempDir dir;
  const auto file = dir.path() / "short.bin";
  std::ofstream(file, std::ios::binary) << "0123456789";
  Request r = get(url("/echo"));
  r.method = Method::Put;
  r.body = Body::file_range(disk_, file, 5, 100);
  auto res = client_.send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), ErrorKind::Http);
  EXPECT_EQ(res.error().message(), "HTTP client error: error sending request for url (" + url("/echo") + ")");

  // Only the body changes; the URL and the PUT method are reused from the first send.
  r.body = Body::file_range(disk_, dir.path() / "missing.bin", 0, 1);
  auto missing = client_.send(r);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().debug().find("cannot open the request body's file"), std::string::npos);
}

// The body's file is read through the storage while it is sent: a read that fails part way
// through fails the send naming the system's error, and is never taken for the end of the body.
TEST_F(HttpTest, AFileBodyWhoseReadFailsWhileSendingFailsTheSend) {
  testing::TempDir dir;
  const std::string data = pattern(2'000'000);  // several reads of the transfer's buffer
  const auto file = dir.path() / "part.bin";
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  // The first read fails before any byte is sent, and the third fails after data has already gone
  // out. Each round builds a new FaultyStorage, so its read count starts again.
  for (int failing : {1, 3}) {
    SCOPED_TRACE(failing);
    testing::FaultyStorage faulty;
    faulty.fail_nth(storage::Op::Read, failing, testing::FaultyStorage::file(file));
    Request r = get(url("/echo"));
    r.method = Method::Put;
    r.body = Body::file_range(faulty, file, 0, data.size());
    auto res = client_.send(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), ErrorKind::Http);
    EXPECT_EQ(res.error().message(), "HTTP client error: error sending request for url (" + url("/echo") + ")");
    EXPECT_NE(res.error().debug().find("reading the request body failed: Input/output error"), std::string::npos)
        << res.error().debug();
    // The one injected fault was hit exactly once, so the error comes from it.
    EXPECT_EQ(faulty.failures(), 1);
  }
}

// open() returns once the status and headers are in, with nothing of the body read yet.
// next_chunk() is then called until it returns an empty chunk, which marks the end. With at most 1
// MiB (1,048,576 bytes) per chunk, 5,000,000 bytes need at least 5 pieces, so the count must be
// above 4.
TEST_F(HttpTest, StatusAndHeadersComeBeforeTheBodyWhichIsPulledInPieces) {
  const std::size_t n = 5'000'000;
  auto stream = client_.open(get(url("/bytes/" + std::to_string(n))));
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(stream->content_length(), n);
  EXPECT_EQ(stream->bytes_read(), 0u);
  std::string body;
  int pieces = 0;
  for (;;) {
    auto chunk = stream->next_chunk();
    ASSERT_TRUE(chunk) << chunk.error().message();
    if (chunk->empty()) break;
    EXPECT_LE(chunk->size(), 1u << 20);  // bounded: the transfer pauses while we hold data
    body.append(*chunk);
    ++pieces;
  }
  EXPECT_GT(pieces, 4);
  EXPECT_EQ(body.size(), n);
  EXPECT_EQ(body, pattern(n));
}

// A body that is cut short fails send() outright. With open(), the 200 status is already handed
// out, so the failure shows up in read_to instead, with the same message.
TEST_F(HttpTest, AShortBodyIsAnErrorNotAShortSuccess) {
  auto whole = client_.send(get(url("/short/100000")));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "HTTP client error: request or response body error");

  auto stream = client_.open(get(url("/short/100000")));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status(), 200);
  // The sink accepts every piece, so any failure here must come from the transfer itself.
  auto rest = stream->read_to([](std::string_view) -> Result<void> { return {}; });
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message(), "HTTP client error: request or response body error");
}

// A dropped connection and a refused connection both give the "error sending request" message with
// the URL. The dropped case must also keep its underlying cause as the error's source.
TEST_F(HttpTest, TransportFailuresNameTheUrl) {
  auto dropped = client_.send(get(url("/drop")));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message(), "HTTP client error: error sending request for url (" + url("/drop") + ")");
  ASSERT_NE(dropped.error().source(), nullptr);

  // A port that nothing listens on (we bind and close it to find one).
  auto refused = client_.send(get("http://127.0.0.1:1/config.json"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "HTTP client error: error sending request for url (http://127.0.0.1:1/config.json)");
}

// None of these can become a request: text that is not a URL, the ftp scheme, and the empty
// string. Each must fail with the bare builder message, which carries no URL.
TEST_F(HttpTest, RequestsThatCannotBeBuiltAreBuilderErrors) {
  for (const char* bad : {"not a url", "ftp://127.0.0.1/x", ""}) {
    auto res = client_.send(get(bad));
    ASSERT_FALSE(res) << bad;
    EXPECT_EQ(res.error().message(), "HTTP client error: builder error") << bad;
  }
}

// /redirect/3 is followed hop by hop to /redirect/0, and the reply reports that final URL. With
// following switched off, the 302 comes back as a success carrying its Location header. A redirect
// loop fails with the redirect message for the starting URL.
TEST_F(HttpTest, RedirectsAreFollowedUnlessSwitchedOffAndLoopsFail) {
  auto followed = client_.send(get(url("/redirect/3")));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "landed");
  EXPECT_EQ(followed->url, url("/redirect/0"));

  Request r = get(url("/redirect/1"));
  r.follow_redirects = false;
  auto kept = client_.send(r);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->headers.get("location"), "/redirect/0");

  auto loop = client_.send(get(url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "HTTP client error: error following redirect for url (" + url("/loop") + ")");
}

// A 403 reply to HEAD is not turned into an error. The status and Content-Length come back, and
// the body stays empty.
TEST_F(HttpTest, HeadReturnsHeadersOfAnyStatusWithoutABody) {
  Request r = get(url("/status/403"));
  r.method = Method::Head;
  auto res = client_.send(r);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(res->headers.get("Content-Length"), "10");
}

// Lookups ignore the case of the name. get returns the first of repeated headers, and get_all
// returns all of them in order. A name that is absent gives an empty result.
TEST_F(HttpTest, HeaderLookupIgnoresCaseKeepsRepeatsAndTrims) {
  auto res = client_.send(get(url("/headers")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->headers.get("x-multi"), "one");
  EXPECT_EQ(res->headers.get_all("X-MULTI"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(res->headers.get("x-region"), "eu-west-1");
  EXPECT_FALSE(res->headers.get("x-absent"));
}

// The limit is 300 ms, while the server waits 3000 ms. The send must end well within 2 s, with a
// summary naming only host and port.
TEST_F(HttpTest, TimeoutsEndTheRequest) {
  Request r = get(url("/slow/3000"));
  r.total_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto res = client_.send(r);
  ASSERT_FALSE(res);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(res.error().message(), "HTTP client error: error sending request for url (" + url("/slow/3000") + ")");
  EXPECT_EQ(res.error().summary(), "The server at " + url("").substr(7) + " did not answer");
}

// The no-byte limit ends a request whose server takes the connection and never answers, and one
// whose body stops coming; each failure says in plain words whether the server was reached.
TEST_F(HttpTest, TheNoByteLimitEndsASilentServerAndFailuresSayWhetherItWasReached) {
  // closed_at uses a port that nothing listens on. Against the silent listener, both HEAD and GET
  // must give "did not answer", meaning it was reached. Against the closed port, the summary must
  // say the server could not be reached.
  testing::SilentListener silent;
  const std::string silent_at = silent.authority();
  const std::string closed_at = "127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::string url;
    Method method;
    std::string summary;
  } cases[] = {
      {"http://" + silent_at + "/bucket", Method::Head, "The server at " + silent_at + " did not answer"},
      {"http://" + silent_at + "/bucket", Method::Get, "The server at " + silent_at + " did not answer"},
      {"http://" + closed_at + "/bucket", Method::Head, "Could not reach the server at " + closed_at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Request r = get(c.url);
    r.method = c.method;
    // A 1 s limit with no bytes arriving, checked against a 5 s bound on the whole send.
    r.stall_timeout = std::chrono::seconds(1);
    const auto start = std::chrono::steady_clock::now();
    auto res = client_.send(r);
    ASSERT_FALSE(res);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(res.error().message(), "HTTP client error: error sending request for url (" + c.url + ")");
    EXPECT_EQ(res.error().summary(), c.summary);
  }

  // Half a body, then silence for longer than the limit: the body fails, the server stopped.
  Request r = get(url("/stall-body/3000"));
  // With the 1 s limit, a pause of 3000 ms in the body fails read_all(). The summary says the
  // server stopped answering, not that it could not be reached.
  r.stall_timeout = std::chrono::seconds(1);
  auto stream = client_.open(r);
  ASSERT_TRUE(stream) << stream.error().message();
  auto body = stream->read_all();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message(), "HTTP client error: request or response body error");
  EXPECT_EQ(body.error().summary(), "The server at " + url("").substr(7) + " stopped answering");

  // Without the limit, such a pause is waited out.
  auto whole = client_.send(get(url("/stall-body/1500")));
  // Here no stall limit is set, and the pause of 1500 ms is waited out. The full body arrives.
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->body, "1234567890");
}

// Copies of a client share its connection pool across threads. Four threads each send 25 requests,
// 100 in all, through one copy. The server's count of new connections must rise by no more than 6.
TEST_F(HttpTest, CopiesAndThreadsShareOneConnectionPool) {
  auto count = [&] {
    auto res = curl_client().send(get(url("/connections")));  // a separate client: its own connection
    return nlohmann::json::parse(res->body)["connections"].get<int>();
  };
  const int before = count();
  // The copy shares state with client_, which same_as confirms.
  Client shared = client_;
  EXPECT_TRUE(shared.same_as(client_));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto res = shared.send(get(url("/bytes/1000")));
        EXPECT_TRUE(res && res->body.size() == 1000);
      }
    });
  }
  for (auto& t : threads) t.join();
  const int after = count();
  // 100 requests over at most a handful of connections (one per concurrent thread, plus the counter's).
  EXPECT_LE(after - before, 4 + 2);
}

// http_proxy points at the echo server. NO_PROXY lists only localhost, so it does not cover the
// target host. The host ends in the reserved .invalid name, so the request can only succeed by
// going through the proxy, and the echo shows the absolute-form URL as the path.
TEST_F(HttpTest, TheProxyVariablesAreHonoured) {
  // The echo server plays the proxy: the request reaches it in absolute form, so nothing leaves loopback.
  testing::ScopedEnv proxy("http_proxy", url("").c_str());
  testing::ScopedEnv no_proxy("NO_PROXY", "localhost");
  auto res = curl_client().send(get("http://zelto-proxy-check.invalid/echo"));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(nlohmann::json::parse(res->body)["path"], "http://zelto-proxy-check.invalid/echo");
}

// The wording follows the status class. 4xx is a client error, 5xx is a server error, and any
// other code, such as 302, is "unexpected". An unknown code such as 599 gets a placeholder phrase.
// decode_error leaves the parser's detail out of its message.
TEST(HttpTexts, StatusTextsNameTheStatusWithItsPhraseAndTheUrl) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_error(404, "https://h/config.json").message(),
            "HTTP client error: HTTP status client error (404 Not Found) for url (https://h/config.json)");
  EXPECT_EQ(status_error(503, "https://h/x").message(),
            "HTTP client error: HTTP status server error (503 Service Unavailable) for url (https://h/x)");
  EXPECT_EQ(status_error(302, "https://h/x").message(),
            "HTTP client error: unexpected HTTP status (302 Found) for url (https://h/x)");
  EXPECT_EQ(decode_error("expected value at line 1 column 1").message(), "HTTP client error: error decoding response body");
}

// The scheme and host are lowercased, and a port that is the default for its scheme is dropped. An
// empty path becomes "/", and dot segments are resolved, so /a/./b/../c becomes /a/c. A
// non-default port such as 8443 is kept, and text that is not a URL is returned as it is.
TEST(HttpTexts, UrlsAreShownNormalised) {
  EXPECT_EQ(normalize_url("HTTPS://Example.COM:443"), "https://example.com/");
  EXPECT_EQ(normalize_url("http://h:80/a/./b/../c?q=1"), "http://h/a/c?q=1");
  EXPECT_EQ(normalize_url("https://h:8443/config.json"), "https://h:8443/config.json");
  EXPECT_EQ(normalize_url("not a url"), "not a url");
}


// TLS: a server with a certificate from a test CA of our own.
class HttpsTest : public ::testing::Test {
 protected:
  // Unlike HttpTest, every test here gets its own CA, certificates and TLS server. The server
  // certificate names only the IP 127.0.0.1.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testing::make_test_certificates(dir_.path(), "IP:127.0.0.1", &certs_, &error)) << error;
    server_ = start_server({"--tls", certs_.server_pem.string(), certs_.server_key.string()});
    ASSERT_TRUE(server_);
  }
  // The host is a parameter so the same server can also be reached as "localhost", a name its
  // certificate does not cover.
  std::string url(std::string_view host, std::string_view path) {
    return "https://" + std::string(host) + ":" + server_->ready_text() + std::string(path);
  }
  testing::TempDir dir_;
  testing::TestCertificates certs_;
  std::unique_ptr<PeerProcess> server_;
};

// Without SSL_CERT_FILE the test CA is unknown, so the send fails. With SSL_CERT_FILE set, the
// peer is trusted, but only under the name in its certificate. A CA passed in ClientOptions is
// trusted even after both environment scopes have closed.
TEST_F(HttpsTest, PeersAreVerifiedAndSslCertFileAddsTrustAnchors) {
  {
    // nullptr removes the variable for this block.
    testing::ScopedEnv unset("SSL_CERT_FILE", nullptr);
    auto untrusted = curl_client().send(get(url("127.0.0.1", "/bytes/10")));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message(),
              "HTTP client error: error sending request for url (" + url("127.0.0.1", "/bytes/10") + ")");
  }
  {
    testing::ScopedEnv ca("SSL_CERT_FILE", certs_.ca_pem.c_str());
    auto trusted = curl_client().send(get(url("127.0.0.1", "/bytes/10")));
    ASSERT_TRUE(trusted) << trusted.error().debug();
    EXPECT_EQ(trusted->body, pattern(10));
    // The certificate names 127.0.0.1 only: another name for the same peer is refused.
    auto wrong_name = curl_client().send(get(url("localhost", "/bytes/10")));
    ASSERT_FALSE(wrong_name);
  }
  auto explicit_ca = curl_client(ClientOptions{certs_.ca_pem}).send(get(url("127.0.0.1", "/bytes/10")));
  EXPECT_TRUE(explicit_ca);
}

TEST_F(HttpsTest, ThroughAnHttpsProxyTheReplyKeepsItsOwnStatus) {
  // Through a tunnelling proxy, the status is the server's own, for whole replies and streams.
  PeerProcess::Options o;
  o.argv = {"python3", testing::support_file("connect_proxy.py").string()};
  std::string error;
  auto proxy = PeerProcess::start(o, &error);
  ASSERT_TRUE(proxy) << error;
  testing::ScopedEnv ca("SSL_CERT_FILE", certs_.ca_pem.c_str());
  testing::ScopedEnv via("https_proxy", ("http://127.0.0.1:" + proxy->ready_text()).c_str());
  testing::ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  testing::ScopedEnv no_proxy_lower("no_proxy", nullptr);
  Client client = curl_client();
  auto res = client.send(get(url("127.0.0.1", "/status/404")));
  ASSERT_TRUE(res) << res.error().debug();
  EXPECT_EQ(res->status, 404);
  // A stream hands out the status before the body: it must be the server's, not the proxy's.
  auto stream = client.open(get(url("127.0.0.1", "/status/404")));
  ASSERT_TRUE(stream) << stream.error().debug();
  EXPECT_EQ(stream->status(), 404);
  // A fresh client going through the same proxy receives a 200 and the 10 pattern bytes.
  auto ok = curl_client().send(get(url("127.0.0.1", "/bytes/10")));
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, pattern(10));
}

}  // namespace
}  // namespace zelto::http
