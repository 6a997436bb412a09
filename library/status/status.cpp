/*
 * Builds the debug texts of the status types. Each text names its variant or type, then shows its
 * payload as "Name(payload)" or "Name { field: value }", with strings passed through debug_quote.
 * PathStatus's factories pair each Kind with the file handle and manifest row that debug() and the
 * accessors expect. Kind names come from fixed tables indexed by the enum's value, so those tables
 * must follow the enum order.
 */
#include "status/status.hpp"

#include <array>

#include <fmt/format.h>

#include "core/debug.hpp"

namespace zelto::status {
namespace {

// A null file shows as an empty quoted path instead of failing.
std::string file_debug(const storage::ReadableFile* file) {
  return fmt::format("File {{ path: {} }}", debug_quote(file ? file->path().string() : std::string()));
}

// Absent text prints None; present text is quoted inside Some(...).
std::string optional_text(std::optional<std::string_view> text) {
  return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

}  // namespace

std::string_view path_status_kind_name(PathStatus::Kind kind) {
  static constexpr std::array<std::string_view, 5> kNames{"Tracked", "NotTracked", "New", "Removed",
                                                          "UnSupported"};
  // Indexed by the enumerator's value, from Tracked at 0 to UnSupported at 4, so a new Kind needs
  // its name added here at the same position.
  return kNames[static_cast<std::size_t>(kind)];
}

PathStatus PathStatus::tracked(std::unique_ptr<storage::ReadableFile> file, manifest::Row row) {
  return PathStatus(Kind::Tracked, std::move(file), std::move(row));
}
PathStatus PathStatus::not_tracked(std::unique_ptr<storage::ReadableFile> file, manifest::Row row) {
  return PathStatus(Kind::NotTracked, std::move(file), std::move(row));
}
PathStatus PathStatus::added(std::unique_ptr<storage::ReadableFile> file) {
  return PathStatus(Kind::New, std::move(file), std::nullopt);
}
PathStatus PathStatus::removed(manifest::Row row) {
  return PathStatus(Kind::Removed, nullptr, std::move(row));
}
PathStatus PathStatus::unsupported() { return PathStatus(Kind::UnSupported, nullptr, std::nullopt); }

std::string PathStatus::debug() const {
  const std::string_view name = path_status_kind_name(kind_);
  // Tracked and NotTracked dereference both file and row, New only the file, and Removed only the
  // row, which matches what each factory stores.
  switch (kind_) {
    case Kind::Tracked:
    case Kind::NotTracked:
      return fmt::format("{}({}, {})", name, file_debug(file_.get()), row_->debug());
    case Kind::New:
      return fmt::format("{}({})", name, file_debug(file_.get()));
    case Kind::Removed:
      return fmt::format("{}({})", name, row_->debug());
    case Kind::UnSupported:
      // UnSupported carries no payload, so only its name is returned below.
      break;
  }
  return std::string(name);
}

std::string_view change_kind_name(Change::Kind kind) {
  static constexpr std::array<std::string_view, 3> kNames{"Modified", "Added", "Removed"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string Change::debug() const { return fmt::format("{}({})", change_kind_name(kind), row.debug()); }

// ChangeSet is a map, so entries come out in path order, separated by ", ", as in {"a": Added(Row
// { .. }), "b": Removed(Row { .. })}; an empty set gives "{}".
std::string debug(const ChangeSet& changes) {
  std::string out = "{";
  bool first = true;
  for (const auto& [path, change] : changes) {
    if (!first) out += ", ";
    first = false;
    out += path.debug() + ": " + change.debug();
  }
  return out + "}";
}

std::string url_debug(const uri::Url& url) {
  std::string host = "None";
  if (url.has_host()) {
    std::string_view text = *url.host_str();
    switch (url.host_kind()) {
      case uri::Url::HostKind::Ipv4:
        host = fmt::format("Some(Ipv4({}))", text);
        break;
      case uri::Url::HostKind::Ipv6:
        // The IPv6 host text includes its brackets; substr drops the first and last characters, so
        // "[::1]" prints as Ipv6(::1).
        host = fmt::format("Some(Ipv6({}))", text.substr(1, text.size() - 2));
        break;
      default:
        host = fmt::format("Some(Domain({}))", debug_quote(text));
    }
  }
  // The port shows as Some(n) only when url.port() returns a value, else None.
  const auto port = url.port();
  return fmt::format(
      "Url {{ scheme: {}, cannot_be_a_base: {}, username: {}, password: {}, host: {}, port: {}, "
      "path: {}, query: {}, fragment: {} }}",
      debug_quote(url.scheme()), url.has_opaque_path() ? "true" : "false", debug_quote(url.username()),
      optional_text(url.password()), host, port ? fmt::format("Some({})", *port) : std::string("None"),
      debug_quote(url.path()), optional_text(url.query()), optional_text(url.fragment()));
}

std::string InstalledPackage::debug() const {
  return fmt::format("InstalledPackage {{ namespace: {}, origin: {}, remote: {}, status: {} }}",
                     namespace_.debug(), url_debug(origin), remote.debug(), upstream_state_name(status));
}

}  // namespace zelto::status
