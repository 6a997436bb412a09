// The login command against the catalog test server, and the window's return to the page that
// asked for the login.
#include "catalog_fixture.hpp"
#include "fixture.hpp"

namespace zelto::desk::test {
namespace {

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() { server.set_code("good-code"); }

  testing::Reply login(const std::string& code, const std::optional<std::string>& location = std::nullopt) {
    json args = {{"host", host}, {"code", code}};
    if (location) args["location"] = *location;
    return h->call("login", args.dump());
  }
  fs::path auth_dir() const { return h->root / ".auth" / host; }

  testing::CatalogServer server;  // before the harness: its clients read the test CA
  std::string host = server.host().to_string();
  testing::LogCapture logs;
  std::unique_ptr<testing::CommandHarness> h = std::make_unique<testing::CommandHarness>();
};

TEST_F(LoginTest, AGoodCodeStoresTheLoginAndAnswersWithoutMovingTheWindow) {
  auto r = login("good-code");
  EXPECT_EQ(r.text, success_fragment("Successfully logged in to " + host));
  EXPECT_TRUE(fs::is_regular_file(auth_dir() / "tokens.json"));
  EXPECT_TRUE(fs::is_regular_file(auth_dir() / "credentials.json"));
  EXPECT_TRUE(h->window->navigations().empty());
  EXPECT_TRUE(logs.contains(Level::Debug, kCommands, "Login with code for host " + host));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kCommands, "Successfully logged in to " + host));
  // The code is a secret: no event carries it.
  for (const auto& e : logs.records()) {
    EXPECT_EQ(e.message.find("good-code"), std::string::npos) << e.message;
    for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("good-code"), std::string::npos) << v;
  }
  EXPECT_FALSE(fs::exists(h->lineage_file()));
}

TEST_F(LoginTest, ARefusedCodeIsAnErrorFragmentAndStoresNothing) {
  auto r = login("wrong-code");
  EXPECT_TRUE(r.text.starts_with("<div class=\"error\">Failed to login: Zelto error: ")) << r.text;
  EXPECT_FALSE(fs::exists(auth_dir() / "tokens.json"));
  bool logged = false;
  for (const auto& e : logs.records(kCommands)) {
    logged |= e.level == Level::Error && e.field("msg").value_or("").starts_with("Failed to login: Zelto error: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(LoginTest, WithALocationTheWindowReturnsToThatPageOnItsOwnOrigin) {
  auto r = login("good-code", "http://elsewhere:8080/pages/installed-package.html#namespace=team/data");
  EXPECT_EQ(r.text, success_fragment("Successfully logged in to " + host));
  EXPECT_EQ(h->window->navigations(),
            std::vector<std::string>{"zeltodesk://localhost/pages/installed-package.html#namespace=team/data"});
}

TEST_F(LoginTest, AfterTheLoginAnUnknownPageOrAStuckWindowFailsTheCall) {
  auto r = login("good-code", "zeltodesk://localhost/pages/nope.html");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Page not found: nope.html");
  EXPECT_TRUE(fs::is_regular_file(auth_dir() / "tokens.json"));  // the login itself is done

  h->window->navigate_error = AppError::window();
  r = login("good-code", "zeltodesk://localhost/pages/setup.html");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Window not found");

  // No window at all: nothing to move, the login answers as usual.
  h->desktop.window = nullptr;
  EXPECT_EQ(login("good-code", "zeltodesk://localhost/pages/setup.html").text,
            success_fragment("Successfully logged in to " + host));
}

// The login holds the model lock for the library login; a command that needs it waits.
TEST_F(LoginTest, ALoginWaitsWhileAnotherCommandHoldsTheModelLock) {
  testing::Latch contended;
  h->model->set_lock_observer([&](const std::string& lock) {
    if (lock == "model") contended.open();
  });
  testing::Inbox inbox;
  {
    auto held = h->model->lock();
    ASSERT_TRUE(h->start("login", json{{"host", host}, {"code", "good-code"}}.dump(), inbox));
    ASSERT_TRUE(contended.wait());
    EXPECT_TRUE(server.requests().empty());
  }
  auto a = inbox.wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(testing::reply_of(*a).text, success_fragment("Successfully logged in to " + host));
  EXPECT_FALSE(server.requests().empty());
}

}  // namespace
}  // namespace zelto::desk::test
