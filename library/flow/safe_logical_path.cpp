#include "flow/safe_logical_path.hpp"

#include <fmt/format.h>

#include "paths/paths.hpp"

namespace zelto::flow {

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last component of a path ending in "/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool is_safe_logical_path(std::string_view text) {
  // A logical path with an empty component names the same key as the path without it, so the
  // stored text would not be the file's.
  return paths::is_plain_relative(text);
}

Error unsafe_logical_path_error(ErrorKind kind, const manifest::LogicalPath& path) {
  return Error::text(kind, fmt::format("unsafe logical path {}: it must be relative, without empty, \".\" or "
                                       "\"..\" components",
                                       path.debug()));
}

Result<std::filesystem::path> working_file_path(storage::LocalStorage& storage,
                                                const std::filesystem::path& working_dir,
                                                const manifest::LogicalPath& path, ErrorKind kind) {
  if (!is_safe_logical_path(path.text())) return fail(unsafe_logical_path_error(kind, path));
  std::filesystem::path out = working_dir;
  for (const auto& component : path.components()) out /= component;

  // A folder of the working copy replaced by a link to elsewhere must not carry a write or a removal
  // out of the working folder: resolve what exists of the parent and compare.
  // A folder that does not exist yet resolves as given; a failure to resolve one (a loop of links,
  // a folder that cannot be searched) fails the call rather than skipping the check.
  const auto base = ZELTO_TRY(storage.weakly_canonical(working_dir));
  const auto parent = ZELTO_TRY(storage.weakly_canonical(out.parent_path()));
  if (!lies_within(parent, base)) {
    return fail(Error::text(kind, fmt::format("the file of {} would lie outside the working folder {}", path.debug(),
                                              base.string())));
  }
  return out;
}

}  // namespace zelto::flow
