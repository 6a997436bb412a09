// The catalog requests through an in-process transport: exact statuses and broken transfers,
// with the texts the callers show, and the one request each operation sends.
#include <gtest/gtest.h>

#include "catalog/records.hpp"
#include "fake_transport.hpp"
#include "catalog/client.hpp"

namespace zelto::remote {
namespace {

using zelto::testing::FakeNetwork;
using zelto::testing::FakeReply;

// A fixed URL. The fake transport records it exactly as sent, so it can be compared with no
// address lookup.
const std::string kConfigUrl = "https://127.0.0.1:8443/config.json";

TEST(CatalogOverFakeTransport, AConfigurationIsOneGetWithTheFixedUserAgent) {
  FakeNetwork net;
  net.transport->queue(FakeReply::ok(R"({"registryUrl":"https://registry.127.0.0.1.nip.io"})"));
  auto config = catalog::get_json<catalog::ZeltoStackConfig>(net.client, kConfigUrl);
  ASSERT_TRUE(config) << config.error().message();
  // The parsed registry URL gains a trailing "/", the form of a bare origin.
  EXPECT_EQ(config->registry_url.href(), "https://registry.127.0.0.1.nip.io/");
  const auto sent = net.transport->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, http::Method::Get);
  EXPECT_EQ(sent[0].url, kConfigUrl);
  // `get_all` returning a single value shows the User-Agent is set once, not added beside a
  // default.
  EXPECT_EQ(sent[0].headers.get_all("User-Agent"), std::vector<std::string>{std::string(catalog::kUserAgent)});
  EXPECT_FALSE(sent[0].headers.contains("Authorization"));
}

// Every case gets its own fake network, so a queued reply cannot leak into the next case.
TEST(CatalogOverFakeTransport, FailedTransfersAndStatusesGiveTheHttpClientsTexts) {
  FakeReply reset = FakeReply::ok(R"({"registryUrl":"https://registry.example"})");
  // The connection resets after 5 bytes of the body, midway through the JSON.
  reset.reset_after = 5;
  FakeReply short_body = FakeReply::ok("{}");
  // The reply announces 50 bytes but carries 2, so the transfer ends short.
  short_body.content_length = 50;
  FakeReply slow = FakeReply::ok("{}");
  // After the wait the body "{}" arrives in full. It lacks registryUrl, so this case fails as a
  // decode error, not a body error.
  slow.body_delay = std::chrono::seconds(14);  // under the no-byte limit: waited out
  FakeReply stalled = FakeReply::ok("{}");
  // An hour is beyond the no-byte limit, so the transfer is abandoned as a body error.
  stalled.body_delay = std::chrono::hours(1);
  struct Case {
    const char* name;
    FakeReply reply;
    std::string message;
  } cases[] = {
      {"refused", FakeReply::refused(),
       "HTTP client error: error sending request for url (" + kConfigUrl + ")"},
      {"server error", FakeReply::with_status(503, "down"),
       "HTTP client error: HTTP status server error (503 Service Unavailable) for url (" + kConfigUrl + ")"},
      {"client error", FakeReply::with_status(404),
       "HTTP client error: HTTP status client error (404 Not Found) for url (" + kConfigUrl + ")"},
      {"unfollowed redirect", FakeReply::with_status(302).header("Location", "https://127.0.0.1:1/"),
       "HTTP client error: unexpected HTTP status (302 Found) for url (" + kConfigUrl + ")"},
      {"reset during the body", reset, "HTTP client error: request or response body error"},
      {"body shorter than its length", short_body, "HTTP client error: request or response body error"},
      {"a record that does not decode", slow, "HTTP client error: error decoding response body"},
      {"a body that stops for the no-byte limit", stalled, "HTTP client error: request or response body error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork net;
    net.transport->queue(c.reply);
    auto config = catalog::get_json<catalog::ZeltoStackConfig>(net.client, kConfigUrl);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), ErrorKind::Http);
    EXPECT_EQ(config.error().message(), c.message);
    // The count is read after each case's only call, and a fresh network per case makes it that
    // call's alone.
    EXPECT_EQ(net.transport->request_count(), 1u);  // nothing is retried
  }
}

// The reset comes 40 bytes into the body, inside the secret-bearing JSON, so any quoting of a
// partial body would expose it.
TEST(CatalogOverFakeTransport, ACredentialsReplyThatBreaksOffShowsNoByteOfIt) {
  FakeNetwork net;
  FakeReply reply = FakeReply::ok(R"({"AccessKeyId":"ASIASECRETKEY","SecretAccessKey":"very-secret-value"})");
  reply.reset_after = 40;
  net.transport->queue(reply);
  auto got = catalog::get_json<catalog::RemoteCredentials>(net.client, "https://127.0.0.1:8443/api/auth/get_credentials",
                                                         std::string_view("tok-123"));
  ASSERT_FALSE(got);
  // The bearer token was sent, which is why the next loop also checks that it is absent from both
  // texts.
  EXPECT_EQ(net.transport->requests().at(0).headers.get("Authorization"), "Bearer tok-123");
  for (const std::string& text : {got.error().message(), got.error().debug()}) {
    EXPECT_EQ(text.find("very-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("ASIASECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
  }
}

// `post_form_body` returns the raw body without decoding it, so "{}" is enough for success.
TEST(CatalogOverFakeTransport, AFormIsPostedAsOneUrlencodedBody) {
  FakeNetwork net;
  net.transport->queue(FakeReply::ok("{}"));
  auto body = catalog::post_form_body(net.client, "https://127.0.0.1:8443/api/token",
                                     {{"grant_type", "refresh_token"}, {"refresh_token", "a b&c"}});
  ASSERT_TRUE(body) << body.error().message();
  const auto sent = net.transport->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, http::Method::Post);
  // Pairs are joined with "&" in the order given. Traced: the space in "a b&c" becomes "+" and the
  // "&" becomes %26.
  EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=a+b%26c");
  EXPECT_EQ(sent[0].headers.get("Content-Type"), "application/x-www-form-urlencoded");
}

}  // namespace
}  // namespace zelto::remote
