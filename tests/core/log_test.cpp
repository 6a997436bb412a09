// Logging never throws into its caller: a sink that throws or a value that cannot be formatted
// loses that event and nothing else.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log.hpp"
#include "log_capture.hpp"

namespace {

// A value whose formatter fails, as a formatter of a user type may.
struct Unprintable {};

}  // namespace

template <>
struct fmt::formatter<Unprintable> : fmt::formatter<std::string_view> {
  auto format(const Unprintable&, fmt::format_context&) const -> fmt::format_context::iterator {
    throw std::runtime_error("cannot print");
  }
};

namespace zelto::log::test {
namespace {

using testing::LogCapture;
using testing::ThrowingSinkInstalled;
constexpr std::string_view kTarget = "zelto_core::test";

TEST(Logging, AThrowingSinkReachesNeitherTheCallerNorTheOtherSinks) {
  ThrowingSinkInstalled before;  // installed ahead of the capture, so it is called first
  LogCapture logs;
  ThrowingSinkInstalled after;

  const Field field{"msg", "with a field"};
  EXPECT_NO_THROW({
    info(kTarget, "plain {}", 1);
    warn(kTarget, "warned");
    event(Level::Error, kTarget, "direct");
    event(Level::Debug, kTarget, "", std::span<const Field>(&field, 1));
  });

  EXPECT_EQ(before.calls(), 4);
  EXPECT_EQ(after.calls(), 4);
  EXPECT_TRUE(logs.contains(Level::Info, kTarget, "plain 1"));
  EXPECT_TRUE(logs.contains(Level::Warn, kTarget, "warned"));
  EXPECT_TRUE(logs.contains(Level::Error, kTarget, "direct"));
  EXPECT_TRUE(logs.contains_msg(Level::Debug, kTarget, "with a field"));
  // The event being delivered is no longer current once a sink has thrown.
  EXPECT_EQ(current_event(), nullptr);
}

TEST(Logging, AValueThatCannotBeFormattedDropsOnlyItsEvent) {
  LogCapture logs;
  EXPECT_NO_THROW(error(kTarget, "value {}", Unprintable{}));
  info(kTarget, "next");
  ASSERT_EQ(logs.records(kTarget).size(), 1u);
  EXPECT_EQ(logs.records(kTarget)[0].message, "next");
}

}  // namespace
}  // namespace zelto::log::test
