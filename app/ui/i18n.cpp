/*
 * Holds the constant English text table and the lookups over it. translate tries the exact locale,
 * then shorter fallbacks. page_text uses the current locale and falls back to the key itself.
 * fill_placeholder substitutes "%{s}". The table's sort order is checked at compile time, because
 * the binary search depends on it.
 */
#include "app/ui/i18n.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace zelto::desk::ui {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by key, so a lookup is a binary search. The table is constant data: there is nothing to
// build on the first lookup and nothing to guard between threads.
constexpr std::array<Entry, 56> kEnglish{{
    {"appbar.refresh", "Refresh"},
    {"appbar.settings", "Settings"},
    {"breadcrumbs.commit", "Commit"},
    {"breadcrumbs.installed_package", "%{s}"},
    {"breadcrumbs.installed_packages_list", "Packages"},
    {"breadcrumbs.login", "Log in to %{s}"},
    {"breadcrumbs.merge", "Merge"},
    {"breadcrumbs.remote_package", "%{s}"},
    {"breadcrumbs.settings_user", "User settings"},
    {"buttons.commit_package", "Commit"},
    {"buttons.install_selected_paths", "Download selected paths"},
    {"buttons.merge_package", "Merge"},
    {"buttons.open_entry_in_catalog", "Open in Catalog"},
    {"buttons.open_entry_in_default_application", "Open"},
    {"buttons.open_package_in_catalog", "Open in Catalog"},
    {"buttons.open_package_in_file_browser", "Open"},
    {"buttons.pull_package", "Pull"},
    {"buttons.push_package", "Push"},
    {"buttons.reveal_entry_in_file_browser", "Reveal"},
    {"buttons.uninstall_package", "Remove"},
    {"commit.message", "Message"},
    {"commit.metadata", "User metadata"},
    {"commit.namespace", "Name"},
    {"commit.submit", "Commit"},
    {"commit.workflow", "Workflow ID"},
    {"commit.workflow_null", "No workflow"},
    {"commit.workflow_source", "Use the workflow ID from "},
    {"error.dot_zelto", "Open .zelto directory"},
    {"error.home", "Go home"},
    {"error.login", "Login"},
    {"error.refresh", "Reload page"},
    {"installed_package.commit", "Create new revision"},
    {"installed_package.reveal", "Open in file manager"},
    {"installed_package.uninstall", "Remove"},
    {"installed_package_status.ahead", "Your commits are ahead of the remote"},
    {"installed_package_status.behind", "Your commits are behind the remote"},
    {"installed_package_status.converge", "Converge"},
    {"installed_package_status.diverged", "Your commits are detached from the remote"},
    {"installed_package_status.pull", "Pull from remote"},
    {"installed_package_status.push", "Push to remote"},
    {"installed_packages_list.uri", "URI: "},
    {"installed_packages_list_empty.description",
     "You can navigate to the file in Zelto Catalog and click on GET FILE and then OPEN IN ZELTODESK buttons to "
     "install that package with file"},
    {"installed_packages_list_empty.title", "You don't have any packages"},
    {"login.code", "Code"},
    {"login.code_instruction", "Please, visit https://%{s}/code to get your code:"},
    {"login.open_browser", "Open browser"},
    {"login.submit", "Submit code and Log in"},
    {"merge.certify", "Certify latest"},
    {"merge.certify_description",
     "Certify your latest commit as Zelto `latest`. This will update local and remote `latest` with your latest "
     "commit."},
    {"merge.reset", "Reset local"},
    {"merge.reset_description", "Erase local commits and make local `latest` the same as remote."},
    {"remote_package.install", "Install"},
    {"setup.browse", "Browse"},
    {"setup.description", "Select a directory where Zeltodesk will store your packages, ex. ~/Zeltodesk"},
    {"setup.directory", "Set home directory"},
    {"setup.submit", "Save"},
}};

// A strict less-than between neighbours rejects both out-of-order and duplicate keys, so a lookup
// finds at most one match.
constexpr bool sorted_and_unique(std::span<const Entry> entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first < entries[i].first)) return false;
  }
  return true;
}
// Adding an entry out of order makes the build fail here, not the lookups at run time.
static_assert(sorted_and_unique(kEnglish), "the text table must stay sorted by key");

struct Locale {
  std::string_view name;
  std::span<const Entry> entries;
};
// Only "en" is registered, so any other locale can succeed only by falling back to "en".
constexpr std::array<Locale, 1> kLocales{{{"en", kEnglish}}};

// Locales are scanned linearly, and the search stops at the first name that matches even when that
// locale lacks the key.
std::optional<std::string_view> lookup(std::string_view locale, std::string_view key) {
  for (const auto& l : kLocales) {
    if (l.name != locale) continue;
    // lower_bound finds the first key not less than `key`; the equality test then separates a hit
    // from a neighbour.
    const auto it = std::lower_bound(l.entries.begin(), l.entries.end(), key,
                                     [](const Entry& e, std::string_view k) { return e.first < k; });
    if (it != l.entries.end() && it->first == key) return it->second;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// For example, "en-US" misses, is cut at its last dash to "en", and hits; a locale with no dash
// returns none. Each pass shortens the locale, so the loop ends.
std::optional<std::string_view> translate(std::string_view locale, std::string_view key) {
  if (auto found = lookup(locale, key)) return found;
  while (true) {
    const auto dash = locale.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    locale = locale.substr(0, dash);
    while (locale.ends_with("-x")) locale.remove_suffix(2);
    if (auto found = lookup(locale, key)) return found;
  }
}

// A key missing from the table shows as the key text itself.
std::string page_text(std::string_view key) { return std::string(translate(kCurrentLocale, key).value_or(key)); }

std::string page_text(std::string_view key, std::string_view s) {
  // When the key is missing, the placeholder is filled into the key text instead.
  return fill_placeholder(translate(kCurrentLocale, key).value_or(key), s);
}

// Each pass finds "%{" and the next "}", copies the text before it, and then writes `s` if the
// name is exactly "s" or copies the placeholder unchanged; an unclosed "%{" stops the scan, and
// the rest is copied as is.
std::string fill_placeholder(std::string_view text, std::string_view s) {
  std::string out;
  out.reserve(text.size() + s.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("%{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    // For example, "Log in to %{s}" with "x" gives "Log in to x", while "%{t}" stays "%{t}".
    if (text.substr(open + 2, close - open - 2) == "s") {
      out.append(s);
    } else {
      out.append(text.substr(open, close + 1 - open));
    }
    // Scanning resumes after the brace in `text`, so a "%{s}" inside `s` itself is never expanded.
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace zelto::desk::ui
