// The text table: lookup, the placeholder, the locale fallback and the texts that are easy to get wrong.
#include <gtest/gtest.h>

#include <thread>

#include "app/ui/i18n.hpp"

namespace zelto::desk::ui {
namespace {

// An unknown key comes back unchanged, even an empty one. Lookups are exact: a different letter
// case or a trailing blank misses.
TEST(PageText, KeysGiveTheirTextAndUnknownKeysComeBackAsTheKey) {
  EXPECT_EQ(page_text("appbar.refresh"), "Refresh");
  EXPECT_EQ(page_text("setup.submit"), "Save");
  EXPECT_EQ(page_text("remote_package.install"), "Install");  // in the table though no page asks for it
  EXPECT_EQ(page_text("no.such.key"), "no.such.key");
  EXPECT_EQ(page_text("Appbar.refresh"), "Appbar.refresh");  // keys match exactly
  EXPECT_EQ(page_text("appbar.refresh "), "appbar.refresh ");
  EXPECT_EQ(page_text(""), "");
}

// %{s} in the text is replaced by the argument. A text with no placeholder (breadcrumbs.merge)
// ignores the argument. An unknown key comes back as the bare key, without the argument.
TEST(PageText, ThePlaceholderTakesTheArgument) {
  EXPECT_EQ(page_text("breadcrumbs.installed_package", "team/data"), "team/data");
  EXPECT_EQ(page_text("login.code_instruction", "catalog.example.com"),
            "Please, visit https://catalog.example.com/code to get your code:");
  EXPECT_EQ(page_text("login.code_instruction", "[::1]"), "Please, visit https://[::1]/code to get your code:");
  EXPECT_EQ(page_text("breadcrumbs.merge", "team/data"), "Merge");
  EXPECT_EQ(page_text("no.such.key", "x"), "no.such.key");
  // The argument is inserted as it is; a placeholder inside it is not filled again.
  EXPECT_EQ(page_text("breadcrumbs.login", "%{s} & <b>"), "Log in to %{s} & <b>");
}

// Every %{s} is replaced, and other names such as %{t} are kept. An unclosed "%{s" is kept as it
// is. In "%{%{s}}" the name runs to the first '}', so it is "%{s" and nothing matches. Empty text
// stays empty.
TEST(PageText, PlaceholderRules) {
  EXPECT_EQ(fill_placeholder("%{s}-%{s}", "x"), "x-x");
  EXPECT_EQ(fill_placeholder("%{t} and %{s}", "x"), "%{t} and x");
  EXPECT_EQ(fill_placeholder("%{s", "x"), "%{s");
  EXPECT_EQ(fill_placeholder("100% {s} %{}", "x"), "100% {s} %{}");
  EXPECT_EQ(fill_placeholder("%{%{s}}", "x"), "%{%{s}}");  // the name is "%{s"
  EXPECT_EQ(fill_placeholder("", "x"), "");
}

TEST(PageText, TextsKeepTheirTrailingBlanksBackquotesAndApostrophes) {
  EXPECT_EQ(page_text("commit.workflow_source"), "Use the workflow ID from ");
  EXPECT_EQ(page_text("installed_packages_list.uri"), "URI: ");
  EXPECT_EQ(page_text("merge.reset_description"), "Erase local commits and make local `latest` the same as remote.");
  EXPECT_EQ(page_text("merge.certify_description"),
            "Certify your latest commit as Zelto `latest`. This will update local and remote `latest` with your "
            "latest commit.");
  EXPECT_EQ(page_text("installed_packages_list_empty.title"), "You don't have any packages");
  EXPECT_EQ(page_text("setup.description"),
            "Select a directory where Zeltodesk will store your packages, ex. ~/Zeltodesk");
}

// The locale is shortened one hyphen part at a time until a match is found, e.g. "en-GB-oxendict"
// to "en-GB" to "en"; private-use parts go the same way. The match is case-sensitive, so "EN"
// misses. An empty locale, an unknown locale or an unknown key gives nullopt.
TEST(Translate, LocalesFallBackToShorterOnes) {
  EXPECT_EQ(translate("en", "error.home"), "Go home");
  EXPECT_EQ(translate("en-US", "error.home"), "Go home");
  EXPECT_EQ(translate("en-GB-oxendict", "error.home"), "Go home");
  EXPECT_EQ(translate("en-x-private", "error.home"), "Go home");
  EXPECT_EQ(translate("en-US-x-private1", "error.home"), "Go home");
  EXPECT_EQ(translate("en-x-a-x-b", "error.home"), "Go home");
  EXPECT_EQ(translate("de", "error.home"), std::nullopt);
  EXPECT_EQ(translate("zh-Hant-CN-x-private1", "error.home"), std::nullopt);
  EXPECT_EQ(translate("EN", "error.home"), std::nullopt);
  EXPECT_EQ(translate("", "error.home"), std::nullopt);
  EXPECT_EQ(translate("en-US", "no.such.key"), std::nullopt);
  // A locale that only ends in "en" does not reach it.
  EXPECT_EQ(translate("x-en", "error.home"), std::nullopt);
}

// Both lookups return a view whose data pointer is the same, so the caller gets the stored text,
// not a copy.
TEST(Translate, TheResultIsTheStoredTextNotACopy) {
  const auto a = translate("en", "setup.browse");
  const auto b = translate("en-US", "setup.browse");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data(), b->data());
}

// Eight threads look up at the same moment, each with its own argument, and each must get its own
// argument filled in.
TEST(Translate, FirstLookupsFromManyThreadsAgree) {
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value and the rest by reference; each thread writes only its own slot of
    // seen.
    threads.emplace_back([&, i] { seen[i] = page_text("login.code_instruction", std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], "Please, visit https://" + std::to_string(i) + "/code to get your code:");
  }
}

}  // namespace
}  // namespace zelto::desk::ui
