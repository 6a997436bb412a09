// The application error's texts and debug forms, and the version's text form.
#include <gtest/gtest.h>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"

namespace zelto::desk {
namespace {

// Each case pairs one constructor with the exact text() the user sees; a byte that is not valid
// UTF-8 in a path comes out as the Unicode replacement character.
TEST(AppError, Texts) {
  struct Case {
    AppError error;
    const char* text;
  } cases[] = {
      {AppError::json("expected value at line 1 column 1"), "Failed to parse JSON: expected value at line 1 column 1"},
      {AppError::open("no handler"), "Failed to open: no handler"},
      {AppError::page_not_found("nope.html"), "Page not found: nope.html"},
      {AppError::page_url("zelto-app://localhost/x"), "Failed to parse page Url: zelto-app://localhost/x"},
      {AppError::parse("missing field `namespace`"), "Failed to parse missing field `namespace`"},
      {AppError::parse_url("relative URL without a base"), "Failed to parse Url: relative URL without a base"},
      {AppError::path_not_found("/home/u/Zeltodesk/a\\b"), "Path /home/u/Zeltodesk/a\\b doesn't exist"},
      {AppError::path_not_found(std::string("/x/\xff")), "Path /x/\xEF\xBF\xBD doesn't exist"},
      {AppError::zelto(Error::text(ErrorKind::Push, "No commits to push")), "Zelto error: Push error: No commits to push"},
      // A library error that says in plain words what went wrong has that line first.
      {AppError::zelto(Error::text(ErrorKind::MissingHTTPHeader, "x-amz-bucket-region")
                           .with_summary("The bucket b does not exist")),
       "The bucket b does not exist.\nZelto error: Missing HTTP header: x-amz-bucket-region"},
      {AppError::shell("unknown path"), "GTK failed with unknown path"},
      {AppError::template_error("an error occurred when formatting an argument"),
       "Failed rendering template: an error occurred when formatting an argument"},
      {AppError::test("x"), "Test failed: x"},
      {AppError::window(), "Window not found"},
  };
  // The streamed debug() form names the failing case when the text alone does not.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text) << c.error.debug();
}

// Only the Zelto variant keeps the library error, whose kind can be read back; other variants give
// nullptr. Debug wraps the inner debug in Zelto(...), prints a bare name for Window and a quoted
// argument for PageNotFound.
TEST(AppError, CarriesTheLibraryErrorAndDebugForms) {
  auto e = AppError::zelto(Error(ErrorKind::LineageMissing));
  ASSERT_NE(e.library_error(), nullptr);
  EXPECT_EQ(e.library_error()->kind(), ErrorKind::LineageMissing);
  EXPECT_EQ(e.kind(), AppErrorKind::Zelto);
  EXPECT_EQ(e.debug(), "Zelto(" + Error(ErrorKind::LineageMissing).debug() + ")");
  EXPECT_EQ(AppError::window().debug(), "Window");
  EXPECT_EQ(AppError::page_not_found("x").debug(), "PageNotFound(\"x\")");
  EXPECT_EQ(AppError::open("m").library_error(), nullptr);
}

// Refused: two parts, a leading zero, an empty pre-release after "-", letters, empty text;
// pre-release and build parts are accepted.
TEST(Version, TextAndParse) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.9.3", true}, {"1.2.3-beta.1", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1+b7", true},
               {"1.2", false},  {"01.2.3", false},      {"1.2.3-", false},        {"a.b.c", false}, {"", false}};
  for (const auto& c : cases) {
    auto v = Version::parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      // A parse followed by text() must give back the input exactly, so the pre-release and build
      // parts survive the round trip.
      EXPECT_EQ(v->text(), c.text);
    }
  }
  // The two empty trailing fields add no suffix, so only the three numbers are printed.
  EXPECT_EQ((Version{0, 9, 3, {}, {}}).text(), "0.9.3");
}

}  // namespace
}  // namespace zelto::desk
