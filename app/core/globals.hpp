#pragma once
// The application-wide values that every page receives: the application's semantic version.
#include <optional>
#include <string>

namespace zelto::desk {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part; empty when absent
  std::string build;  // build metadata; empty when absent

  // "1.2.3", then "-<pre>" and "+<build>" when present.
  std::string text() const;
  // Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; none for anything else.
  static std::optional<Version> parse(std::string_view text);
};

struct Globals {
  Version version;
};

}  // namespace zelto::desk
