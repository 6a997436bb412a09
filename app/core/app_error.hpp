#pragma once
// The application's one failure type: what commands, the model and the pages return, and whose text
// the user finally reads in a notification or on the error page.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "core/error.hpp"
#include "core/result.hpp"

namespace zelto::desk {

enum class AppErrorKind {
  Json, Open, PageNotFound, PageUrl, Parse, ParseUrl, PathNotFound, Zelto, Shell, Template, Test, Window,
};

class AppError {
 public:
  // The JSON reader's failure (user metadata of a commit).
  static AppError json(std::string message, std::string debug = {});
  // The opening facility's failure (open a URL, file or folder; reveal a file).
  static AppError open(std::string message, std::string debug = {});
  static AppError page_not_found(std::string page);
  // The complete serialised form of the URL.
  static AppError page_url(std::string url);
  // The query-string decoder's message.
  static AppError parse(std::string message);
  // The URL parser's error kind, in its text form.
  static AppError parse_url(std::string message);
  // Shown in its display form: bytes that are not UTF-8 become U+FFFD.
  static AppError path_not_found(const std::filesystem::path& path);
  static AppError zelto(Error error);
  // A failure of the desktop shell's services, e.g. a known folder that cannot be resolved ("unknown path").
  static AppError shell(std::string message);
  // The template engine's message.
  static AppError template_error(std::string message);
  static AppError test(std::string text);
  static AppError window();

  AppErrorKind kind() const { return kind_; }
  // The library error for kind Zelto, else null.
  const Error* library_error() const { return library_ ? &*library_ : nullptr; }
  // The carried text (page name, URL, path display form, component message); empty for Zelto and Window.
  const std::string& payload() const { return text_; }

  // The user-facing text, e.g. "Zelto error: Push error: No commits to push"; a library error with
  // a summary has it in front, as a line of its own ending in a full stop.
  std::string text() const;
  // Variant name with the carried value's debug form in parentheses; diagnostics only.
  std::string debug() const;

 private:
  AppError(AppErrorKind kind, std::string text, std::string debug = {});
  AppErrorKind kind_;
  std::string text_;
  std::string debug_;
  std::optional<Error> library_;
};

// The name that the Shell text gives the desktop shell framework.
inline constexpr const char* kShellFrameworkName = "GTK";

template <class T>
using AppResult = std::expected<T, AppError>;

inline std::unexpected<AppError> app_fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// A library result's failure as the application's Zelto error.
template <class T>
AppResult<T> lift(Result<T> r) {
  if (!r) return app_fail(AppError::zelto(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace zelto::desk

// Propagates the failure of an AppResult expression; yields its value otherwise.
#define DESK_TRY(expr)                                                            \
  __extension__({                                                                 \
    auto&& desk_try_r_ = (expr);                                                  \
    if (!desk_try_r_) return ::std::unexpected(std::move(desk_try_r_).error());   \
    std::move(*desk_try_r_);                                                      \
  })

#define DESK_TRY_VOID(expr)                                                       \
  do {                                                                            \
    auto&& desk_try_r_ = (expr);                                                  \
    if (!desk_try_r_) return ::std::unexpected(std::move(desk_try_r_).error());   \
  } while (0)
