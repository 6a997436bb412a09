// The notification fragments the commands answer with, byte for byte and as a browser parses them.
#include <gtest/gtest.h>

#include <thread>

#include "app/ui/notify.hpp"
#include "html_doc.hpp"
#include "nasty_values.hpp"

namespace zelto::desk::ui {
namespace {

using zelto::testing::HtmlDoc;

TEST(Notify, FragmentsAreTheTagTheEscapedMessageAndOneCarriageReturn) {
  EXPECT_EQ(*render_notify_success("Package pushed successfully, team/data"),
            "<div class=\"js-success success\">Package pushed successfully, team/data</div>\r");
  EXPECT_EQ(*render_notify_error("Failed to push package: Zelto error: Push error: No commits to push"),
            "<div class=\"error\">Failed to push package: Zelto error: Push error: No commits to push</div>\r");
  EXPECT_EQ(*render_notify_error(R"(<b>"a" & 'b'</b> / C:\x)"),
            "<div class=\"error\">&#60;b&#62;&#34;a&#34; &#38; &#39;b&#39;&#60;/b&#62; / C:\\x</div>\r");
  EXPECT_EQ(*render_notify_error(""), "<div class=\"error\"></div>\r");
  EXPECT_EQ(*render_notify_success(""), "<div class=\"js-success success\"></div>\r");
}

TEST(Notify, EveryNastyMessageReadsBackAsItWentIn) {
  for (const auto& v : testing::nasty_values()) {
    for (bool success : {true, false}) {
      const auto html = success ? render_notify_success(v.value) : render_notify_error(v.value);
      ASSERT_TRUE(html) << v.name;
      EXPECT_TRUE(html->ends_with("</div>\r")) << v.name;
      if (v.value.find('\n') == std::string::npos) {
        EXPECT_EQ(html->find('\n'), std::string::npos) << v.name;
      }
      HtmlDoc doc(*html);
      const auto divs = doc.root().all("div");
      ASSERT_EQ(divs.size(), 1u) << v.name;
      EXPECT_EQ(divs[0].classes(), success ? std::vector<std::string>({"js-success", "success"})
                                           : std::vector<std::string>({"error"}))
          << v.name;
      EXPECT_EQ(divs[0].text(), v.expected()) << v.name;
      EXPECT_TRUE(divs[0].children().empty()) << v.name << ": the message made an element";
    }
  }
}

TEST(Notify, CommandsRenderAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto html = render_notify_error("fault <" + std::to_string(t) + ">");
        if (!html) return;
        results[t] = *html;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], "<div class=\"error\">fault &#60;" + std::to_string(t) + "&#62;</div>\r");
  }
}

}  // namespace
}  // namespace zelto::desk::ui
