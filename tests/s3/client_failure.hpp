#pragma once
// A failed operation of the S3 client taken apart: the library error is S3Raw, its text the full
// context text ("text: cause (debug)"), and its detail the short text and the debug form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelto::s3::test {

struct Failure {
  std::string text;     // "failed to construct request", "dispatch failure", "response error", "service error"
  std::string context;  // the full context text
  std::string debug;    // the debug form alone

  // A field of a service error's debug form: `code: "X"` and `region: Some("X")` give X,
  // `status: 404` gives 404, `endpoint: None` gives None.
  std::string field(std::string_view name) const {
    const std::string key = std::string(name) + ": ";
    const auto at = debug.find(key);
    if (at == std::string::npos) return "<no field " + std::string(name) + ">";
    std::string_view rest = std::string_view(debug).substr(at + key.size());
    if (rest.starts_with("Some(")) rest.remove_prefix(5);
    if (rest.starts_with("\"")) {
      std::string out;
      for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        out += rest[i];
      }
      return out;
    }
    return std::string(rest.substr(0, rest.find_first_of(", }")));
  }
};

// The parts of a client failure; checks that its texts fit together as the client words them.
inline Failure failure(const Error& e) {
  Failure f;
  EXPECT_EQ(e.kind(), ErrorKind::S3Raw) << e.debug();
  f.context = e.payload_text();
  EXPECT_EQ(e.message(), "S3 error: " + f.context);
  if (const Cause* detail = e.detail()) {
    f.text = detail->message;
    f.debug = detail->debug;
  } else {
    ADD_FAILURE() << "no detail: " << e.debug();
  }
  EXPECT_TRUE(f.context.starts_with(f.text + ": ")) << f.context;
  EXPECT_TRUE(f.context.ends_with(" (" + f.debug + ")")) << f.context;
  return f;
}

}  // namespace zelto::s3::test
