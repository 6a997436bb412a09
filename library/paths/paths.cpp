/*
 * Builds the paths of a local data tree kept in a root's ".zelto" folder (lineage file, objects,
 * installed manifests, a per-bucket manifest cache, pending swap notes), plus per-host auth
 * folders and per-namespace working folders. Each outside piece (namespace prefix and name,
 * bucket, hash, host) is checked before it is joined, so a piece with a root, a drive, a NUL or a
 * "." or ".." component yields an error Result instead of a path. The create_* functions build
 * their whole folder list first and only then touch storage, creating the folders in list order.
 */
#include "paths/paths.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "checksum/codec.hpp"
#include "checksum/sha256.hpp"
#include "core/debug.hpp"

namespace zelto::paths {
namespace {

// Both '/' and '\\' split components on every platform.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The message is `what` followed by the quoted text; callers pass "prefix ", "name " or "bucket "
// with their trailing space, and "" for a host.
Error unsafe(ErrorKind kind, std::string_view what, std::string_view text) {
  return Error::text(kind, fmt::format("{}{} is not a safe relative path", what, debug_quote(text)));
}

Path data_dir(const Path& root) { return root / ".zelto"; }

}  // namespace

bool is_safe_relative(std::string_view text) {
  if (text.empty()) return false;
  // A root ("/x", "\x", "\\server\share") or a drive ("C:", "c:x").
  if (is_separator(text.front())) return false;
  // Only a letter and a colon at the very start count, so "ab:c" passes this test.
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return false;
  // A NUL byte would cut the path short at the system call.
  if (text.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // `<=` lets the loop visit one last, possibly empty, component after a trailing separator: "a/"
  // yields "a" and then "" at start 2. Empty components pass here and are left to
  // is_plain_relative. For "a/../b" the second component is "..", so the text is rejected.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const std::string_view component = text.substr(start, end - start);
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_plain_relative(std::string_view text) {
  if (!is_safe_relative(text)) return false;
  // Starting from a separator also fails a leading separator, which is_safe_relative has already
  // rejected. "a//b" fails at its second '/', and "a/b/" fails at the final return.
  char previous = '/';
  for (char c : text) {
    if (is_separator(c) && is_separator(previous)) return false;
    previous = c;
  }
  return !is_separator(previous);
}

Result<void> check_namespace(const Namespace& ns) {
  for (const auto& [what, text] : {std::pair<std::string_view, std::string_view>{"prefix ", ns.prefix},
                                   std::pair<std::string_view, std::string_view>{"name ", ns.name}}) {
    // The safety check runs first, so an unsafe text gets the "not a safe relative path" message
    // rather than the empty-component one. The prefix is checked before the name, and the first
    // failure is returned.
    if (!is_safe_relative(text)) return fail(unsafe(ErrorKind::Namespace, what, text));
    // "a/b/" and "a/b//c" would name the folders of "a/b" and "a/b/c": two packages in one folder.
    if (!is_plain_relative(text)) {
      return fail(Error::text(ErrorKind::Namespace, fmt::format("{}{} has an empty component or a trailing separator",
                                                                what, debug_quote(text))));
    }
  }
  return {};
}

Result<void> check_bucket(std::string_view bucket) {
  // Buckets need only be safe, so "a/" and "a//b" pass here even though they are rejected as
  // namespace parts.
  if (!is_safe_relative(bucket)) return fail(unsafe(ErrorKind::PackageURI, "bucket ", bucket));
  return {};
}

Result<void> check_hash(std::string_view hash) {
  // A wrong length already fails, and the loop cannot make it pass again. Uppercase digits fail
  // too, so 64 'A' characters are rejected.
  bool ok = hash.size() == 64;
  for (char c : hash) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) {
    return fail(Error::text(ErrorKind::PackageURI,
                            fmt::format("hash {} is not 64 lowercase hexadecimal digits",
                                        debug_quote(hash))));
  }
  return {};
}

Result<void> check_host(const Host& host) {
  // The check runs on the same text that auth_dir joins into the path.
  const std::string text = host.to_string();
  if (!is_safe_relative(text)) return fail(unsafe(ErrorKind::Host, "", text));
  return {};
}

Path lineage_file(const Path& root) { return data_dir(root) / "data.json"; }

Path objects_dir(const Path& root) { return data_dir(root) / "objects"; }

Path installed_dir(const Path& root) { return data_dir(root) / "installed"; }

std::vector<Path> domain_dirs(const Path& root) {
  // create_dirs makes these folders in this order: installed, objects, packages.
  return {installed_dir(root), objects_dir(root), data_dir(root) / "packages"};
}

Result<Path> installed_manifests_dir(const Path& root, const Namespace& ns) {
  ZELTO_TRY_VOID(check_namespace(ns));
  return installed_dir(root) / ns.prefix / ns.name;
}

namespace {

// One flat name per namespace, of bounded length: a folder tree of the namespace's parts would
// let a file of one package take the name of another package's folder (a/b.json and a/b.json/c).
Result<std::string> namespace_file_name(const Namespace& ns) {
  // Only a namespace that passes check_namespace gets a file name. Because the name is the hex
  // SHA-256 of the namespace text plus ".json", its length does not depend on how long the
  // namespace is.
  ZELTO_TRY_VOID(check_namespace(ns));
  const std::string text = ns.to_string();
  const auto digest = ZELTO_TRY(checksum::Sha256::digest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return checksum::hex_encode(digest) + ".json";
}

}  // namespace

Result<Path> pending_swap_path(const Path& root, const Namespace& ns) {
  // Names ending in ".json" cannot equal "temporaries" or "swap.lock", the other entries in the
  // same "pending" folder.
  return data_dir(root) / "pending" / ZELTO_TRY(namespace_file_name(ns));
}

Path temporaries_notes_dir(const Path& root) { return data_dir(root) / "pending" / "temporaries"; }

Result<Path> temporaries_note_path(const Path& root, const Namespace& ns) {
  return temporaries_notes_dir(root) / ZELTO_TRY(namespace_file_name(ns));
}

Path swap_lock_path(const Path& root) { return data_dir(root) / "pending" / "swap.lock"; }

Result<Path> installed_manifest_path(const Path& root, const Namespace& ns, std::string_view hash) {
  // The hash is checked before the namespace, so a bad hash is reported even when the namespace is
  // also bad.
  ZELTO_TRY_VOID(check_hash(hash));
  Path dir = ZELTO_TRY(installed_manifests_dir(root, ns));
  return dir / std::string(hash);
}

Result<Path> object_path(const Path& root, std::span<const std::uint8_t> digest) {
  // Only emptiness is checked here, not the digest's length.
  if (digest.empty()) {
    return fail(Error::text(ErrorKind::PackageURI, "an empty digest cannot name an object"));
  }
  return objects_dir(root) / checksum::hex_encode(digest);
}

Result<Path> manifest_cache_dir(const Path& root, std::string_view bucket) {
  ZELTO_TRY_VOID(check_bucket(bucket));
  return data_dir(root) / "packages" / std::string(bucket);
}

Result<Path> cached_manifest_path(const Path& root, std::string_view bucket, std::string_view hash) {
  ZELTO_TRY_VOID(check_hash(hash));
  Path dir = ZELTO_TRY(manifest_cache_dir(root, bucket));
  return dir / std::string(hash);
}

Result<Path> auth_dir(const Path& root, const Host& host) {
  ZELTO_TRY_VOID(check_host(host));
  // Auth folders sit under root/.auth, outside the ".zelto" data folder.
  return root / ".auth" / host.to_string();
}

Result<Path> working_folder(const Path& home, const Namespace& ns) {
  ZELTO_TRY_VOID(check_namespace(ns));
  return home / ns.prefix / ns.name;
}

Result<std::vector<Path>> package_dirs(const Path& root, const Path& home, const Namespace& ns) {
  std::vector<Path> dirs = domain_dirs(root);
  // If either namespace check fails, an error is returned before any folder is created.
  dirs.push_back(ZELTO_TRY(working_folder(home, ns)));
  dirs.push_back(ZELTO_TRY(installed_manifests_dir(root, ns)));
  return dirs;
}

Result<std::vector<Path>> cache_dirs(const Path& root, std::string_view bucket) {
  std::vector<Path> dirs = domain_dirs(root);
  dirs.push_back(ZELTO_TRY(manifest_cache_dir(root, bucket)));
  return dirs;
}

std::string parquet_manifest_key(std::string_view hash) { return uri::parquet_manifest_key(hash); }

Result<void> check_working_folder_links(storage::LocalStorage& storage, const Path& home, const Namespace& ns) {
  const Path working = ZELTO_TRY(working_folder(home, ns));
  Path at = home;
  // Each prefix from home to the working folder is inspected in turn. For home "/h", prefix "a"
  // and name "b", it checks "/h/a" and then "/h/a/b".
  for (const auto& component : working.lexically_relative(home)) {
    at /= component;
    auto entry = storage.link_metadata(at);
    if (!entry) {
      // Nothing below a missing folder exists yet; creating it makes plain folders.
      if (entry.error().os_error() == ENOENT) return {};
      // Any error other than a missing entry stops the walk and is passed back to the caller.
      return fail(std::move(entry).error());
    }
    if (entry->type == std::filesystem::file_type::symlink) {
      return fail(Error::text(ErrorKind::Package,
                              fmt::format("the folder {} on the way to the working folder of {} is a symbolic link",
                                          debug_quote(at.string()), ns.to_string())));
    }
  }
  return {};
}

Result<void> create_dirs(storage::LocalStorage& storage, const std::vector<Path>& dirs) {
  for (const Path& dir : dirs) ZELTO_TRY_VOID(storage.create_dir_all(dir));
  return {};
}

Result<void> create_package_dirs(storage::LocalStorage& storage, const Path& root,
                                 const Path& home, const Namespace& ns) {
  // Building the list first validates the namespace before the link walk or any creation. The link
  // walk then runs before any folder is made.
  const std::vector<Path> dirs = ZELTO_TRY(package_dirs(root, home, ns));
  ZELTO_TRY_VOID(check_working_folder_links(storage, home, ns));
  return create_dirs(storage, dirs);
}

Result<void> create_cache_dirs(storage::LocalStorage& storage, const Path& root,
                               std::string_view bucket) {
  const std::vector<Path> dirs = ZELTO_TRY(cache_dirs(root, bucket));
  return create_dirs(storage, dirs);
}

Result<void> install_cached_manifest(storage::LocalStorage& storage, const Path& root,
                                     std::string_view bucket, const Namespace& ns,
                                     std::string_view hash) {
  const Path source = ZELTO_TRY(cached_manifest_path(root, bucket, hash));
  // Both paths are validated before the copy, so a bad bucket, namespace or hash copies nothing.
  const Path destination = ZELTO_TRY(installed_manifest_path(root, ns, hash));
  return storage.copy(source, destination);
}

Result<void> install_cached_manifest(storage::LocalStorage& storage, const Path& root,
                                     const uri::ManifestUri& uri) {
  return install_cached_manifest(storage, root, uri.bucket, uri.namespace_, uri.hash);
}

Result<Path> create_auth_dir(storage::LocalStorage& storage, const Path& root, const Host& host) {
  Path dir = ZELTO_TRY(auth_dir(root, host));
  // owner_all gives the owner read, write and execute, and gives group and others nothing.
  constexpr auto kOwnerOnly = std::filesystem::perms::owner_all;
  ZELTO_TRY_VOID(storage.create_dir_all(dir, storage::Access::Private));
  // Folders made before by other means keep their mode unless set here.
  ZELTO_TRY_VOID(storage.set_permissions(dir.parent_path(), kOwnerOnly));
  // The folder itself is set as well, because create_dir_all may have found it already present
  // with another mode.
  ZELTO_TRY_VOID(storage.set_permissions(dir, kOwnerOnly));
  return dir;
}

}  // namespace zelto::paths
