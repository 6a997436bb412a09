#pragma once
// The page texts: one English table (locale "en") of dotted keys, with "%{s}" as the placeholder.
#include <optional>
#include <string>
#include <string_view>

namespace zelto::desk::ui {

// The locale every caller passes; it never changes.
inline constexpr std::string_view kCurrentLocale = "en";

// The stored text of `key` under `locale`, or under a shorter locale by the fallback (cut at the
// last "-", a private-use "-x" dropped with it: en-US -> en; zh-Hant-CN-x-private1 -> zh-Hant-CN ->
// zh-Hant -> zh); none when no locale on the way holds the key. The view refers to the table.
std::optional<std::string_view> translate(std::string_view locale, std::string_view key);

// What a renderer shows for `key`: its text under the current locale, else the key itself.
std::string page_text(std::string_view key);
// The same with every "%{s}" replaced by `s`; other placeholders stay as written.
std::string page_text(std::string_view key, std::string_view s);

// Every "%{s}" of `text` replaced by `s`.
std::string fill_placeholder(std::string_view text, std::string_view s);

}  // namespace zelto::desk::ui
