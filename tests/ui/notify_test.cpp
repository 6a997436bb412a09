// The notification fragments the commands answer with, byte for byte and as a browser parses them.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui/notify.hpp"
#include "html_doc.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using zelto::testing::HtmlDoc;

// Each case pairs a fragment with its exact bytes: the default call and SuccessNotice::Fades must
// give the same output, Stays adds js-stays between the other two classes, and only the five
// markup characters become decimal references while the backslash and slash pass through.
TEST(Notify, FragmentsAreTheTagTheEscapedMessageAndOneCarriageReturn) {
  const struct {
    AppResult<std::string> html;
    std::string_view expected;
  } cases[] = {
      {render_notify_success("Package pushed successfully, team/data"),
       "<div class=\"js-success success\">Package pushed successfully, team/data</div>\r"},
      {render_notify_success("Package pushed successfully, team/data", SuccessNotice::Fades),
       "<div class=\"js-success success\">Package pushed successfully, team/data</div>\r"},
      {render_notify_success("Package pulled successfully, team/data. A copy of a.txt was kept as b.txt.",
                             SuccessNotice::Stays),
       "<div class=\"js-success js-stays success\">Package pulled successfully, team/data. A copy of a.txt was kept as "
       "b.txt.</div>\r"},
      {render_notify_error("Failed to push package: Zelto error: Push error: No commits to push"),
       "<div class=\"error\">Failed to push package: Zelto error: Push error: No commits to push</div>\r"},
      {render_notify_error(R"(<b>"a" & 'b'</b> / C:\x)"),
       "<div class=\"error\">&#60;b&#62;&#34;a&#34; &#38; &#39;b&#39;&#60;/b&#62; / C:\\x</div>\r"},
      {render_notify_error(""), "<div class=\"error\"></div>\r"},
      {render_notify_success(""), "<div class=\"js-success success\"></div>\r"},
      {render_notify_success("", SuccessNotice::Stays), "<div class=\"js-success js-stays success\"></div>\r"},
  };
  // ASSERT_TRUE stops at the first failed render and prints the expected text, so the failing case
  // can be found.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.html) << c.expected;
    EXPECT_EQ(*c.html, c.expected);
  }
}

// Renders every nasty value in each of the three notice kinds and parses the result back; the
// class lists must match in order, not just as sets.
TEST(Notify, EveryNastyMessageReadsBackAsItWentIn) {
  enum class Kind { Fades, Stays, Error };
  const std::pair<Kind, std::vector<std::string>> kinds[] = {
      {Kind::Fades, {"js-success", "success"}},
      {Kind::Stays, {"js-success", "js-stays", "success"}},
      {Kind::Error, {"error"}},
  };
  for (const auto& v : testing::nasty_values()) {
    for (const auto& [kind, classes] : kinds) {
      // The one-argument render_notify_success is the Fades kind, as the first test shows both
      // give the same bytes.
      const auto html = kind == Kind::Error   ? render_notify_error(v.value)
                        : kind == Kind::Stays ? render_notify_success(v.value, SuccessNotice::Stays)
                                              : render_notify_success(v.value);
      ASSERT_TRUE(html) << v.name;
      EXPECT_TRUE(html->ends_with("</div>\r")) << v.name;
      // A line feed in the output is allowed only when the message itself holds one, so the
      // renderer adds none of its own.
      if (v.value.find('\n') == std::string::npos) {
        EXPECT_EQ(html->find('\n'), std::string::npos) << v.name;
      }
      HtmlDoc doc(*html);
      const auto divs = doc.root().all("div");
      ASSERT_EQ(divs.size(), 1u) << v.name;
      EXPECT_EQ(divs[0].classes(), classes) << v.name;
      // expected() turns ill-formed UTF-8 into U+FFFD, which is what the parser reads back from
      // the escaped text.
      EXPECT_EQ(divs[0].text(), v.expected()) << v.name;
      // An element child here would mean the message was inserted as markup instead of as text.
      EXPECT_TRUE(divs[0].children().empty()) << v.name << ": the message made an element";
    }
  }
}

// Eight threads each render 200 times; each thread writes only its own slot of results, so the
// vector needs no lock.
TEST(Notify, CommandsRenderAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto html = render_notify_error("fault <" + std::to_string(t) + ">");
        // A failed render leaves that thread's slot empty, and the check below then fails for its
        // index.
        if (!html) return;
        results[t] = *html;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    // Each slot must hold its own thread's number, so no render picks up text from a call in
    // another thread.
    EXPECT_EQ(results[t], "<div class=\"error\">fault &#60;" + std::to_string(t) + "&#62;</div>\r");
  }
}

}  // namespace
}  // namespace zelto::desk::ui
