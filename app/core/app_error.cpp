/*
 * Builds AppError values through one factory per kind and renders them two ways: text() for the
 * user and debug() for diagnostics. Factories store a carried text, and Json and Open can also
 * store a separate debug text. The Zelto kind holds the library Error instead, and Window carries
 * nothing. Both renderings switch on the kind, so a new kind needs a case in each.
 */
#include "app/core/app_error.hpp"

#include <fmt/format.h>

#include "core/debug.hpp"
#include "core/utf8.hpp"

namespace zelto::desk {

// Private, so values come only from the factories below; of these, only zelto() sets library_.
AppError::AppError(AppErrorKind kind, std::string text, std::string debug)
    : kind_(kind), text_(std::move(text)), debug_(std::move(debug)) {}

AppError AppError::json(std::string message, std::string debug) {
  return {AppErrorKind::Json, std::move(message), std::move(debug)};
}
AppError AppError::open(std::string message, std::string debug) {
  return {AppErrorKind::Open, std::move(message), std::move(debug)};
}
AppError AppError::page_not_found(std::string page) { return {AppErrorKind::PageNotFound, std::move(page)}; }
AppError AppError::page_url(std::string url) { return {AppErrorKind::PageUrl, std::move(url)}; }
AppError AppError::parse(std::string message) { return {AppErrorKind::Parse, std::move(message)}; }
AppError AppError::parse_url(std::string message) { return {AppErrorKind::ParseUrl, std::move(message)}; }
AppError AppError::path_not_found(const std::filesystem::path& path) {
  // Bytes of the native path that are not UTF-8 become replacement characters, so the payload is
  // display text.
  return {AppErrorKind::PathNotFound, utf8_decode_lossy(path.native())};
}
AppError AppError::zelto(Error error) {
  // text_ stays empty: text() and debug() for this kind read only library_ through ->, and they
  // rely on this factory having set it.
  AppError e{AppErrorKind::Zelto, {}};
  e.library_ = std::move(error);
  return e;
}
AppError AppError::shell(std::string message) { return {AppErrorKind::Shell, std::move(message)}; }
AppError AppError::template_error(std::string message) { return {AppErrorKind::Template, std::move(message)}; }
AppError AppError::test(std::string text) { return {AppErrorKind::Test, std::move(text)}; }
AppError AppError::window() { return {AppErrorKind::Window, {}}; }

std::string AppError::text() const {
  switch (kind_) {
    case AppErrorKind::Json: return fmt::format("Failed to parse JSON: {}", text_);
    case AppErrorKind::Open: return fmt::format("Failed to open: {}", text_);
    case AppErrorKind::PageNotFound: return fmt::format("Page not found: {}", text_);
    case AppErrorKind::PageUrl: return fmt::format("Failed to parse page Url: {}", text_);
    case AppErrorKind::Parse: return fmt::format("Failed to parse {}", text_);
    case AppErrorKind::ParseUrl: return fmt::format("Failed to parse Url: {}", text_);
    case AppErrorKind::PathNotFound: return fmt::format("Path {} doesn't exist", text_);
    case AppErrorKind::Zelto:
      // The plain-words first line, when the library has one, then its message unchanged.
      if (const auto& summary = library_->summary()) return fmt::format("{}.\nZelto error: {}", *summary, library_->message());
      return fmt::format("Zelto error: {}", library_->message());
    case AppErrorKind::Shell: return fmt::format("{} failed with {}", kShellFrameworkName, text_);
    case AppErrorKind::Template: return fmt::format("Failed rendering template: {}", text_);
    case AppErrorKind::Test: return fmt::format("Test failed: {}", text_);
    case AppErrorKind::Window: return "Window not found";
  }
  // Every enumerator returns above, so this empty string is reached only for a value outside them.
  return {};
}

std::string AppError::debug() const {
  const std::string& carried = debug_.empty() ? text_ : debug_;
  switch (kind_) {
    case AppErrorKind::Json: return fmt::format("Json({})", carried);
    case AppErrorKind::Open: return fmt::format("Open({})", carried);
    // Name-like payloads are quoted through debug_quote, unlike the carried messages.
    case AppErrorKind::PageNotFound: return fmt::format("PageNotFound({})", debug_quote(text_));
    case AppErrorKind::PageUrl: return fmt::format("PageUrl({})", debug_quote(text_));
    case AppErrorKind::Parse: return fmt::format("Parse({})", carried);
    case AppErrorKind::ParseUrl: return fmt::format("ParseUrl({})", carried);
    case AppErrorKind::PathNotFound: return fmt::format("PathNotFound({})", debug_quote(text_));
    case AppErrorKind::Zelto: return fmt::format("Zelto({})", library_->debug());
    case AppErrorKind::Shell: return fmt::format("Shell({})", debug_quote(text_));
    case AppErrorKind::Template: return fmt::format("Template({})", carried);
    case AppErrorKind::Test: return fmt::format("Test({})", debug_quote(text_));
    case AppErrorKind::Window: return "Window";
  }
  return {};
}

}  // namespace zelto::desk
