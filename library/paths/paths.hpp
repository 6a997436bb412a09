#pragma once
// The local layout: every file and folder the library keeps under the data root R and the
// home folder H, and the creation of the folder sets the flows need before they write.
//
//   R/.zelto/data.json                          lineage_file
//   R/.zelto/installed/<prefix>/<name>[/<hash>] installed_manifests_dir, installed_manifest_path
//   R/.zelto/objects[/<digest hex>]             objects_dir, object_path
//   R/.zelto/packages/<bucket>[/<hash>]         manifest_cache_dir, cached_manifest_path
//   R/.zelto/pending/<sha256 of prefix/name>.json pending_swap_path
//   R/.zelto/pending/swap.lock                  swap_lock_path
//   R/.zelto/pending/temporaries[/<sha256 of prefix/name>.json] temporaries_notes_dir, temporaries_note_path
//   R/.auth/<host>                              auth_dir
//   H/<prefix>/<name>                           working_folder
//
// Safe composition: the variable parts come from links, manifests and replies. Each must stay
// inside the folder it is appended to, so a part that is empty, absolute, carries a root or
// drive prefix, or has a "." or ".." component ("/" and "\" both separate) is refused before
// any path is returned, and so before any folder is created or file touched. A namespace part
// must moreover have no empty component and no trailing separator, so that two namespaces never
// name one folder. A hash that names a file must be 64 lowercase hexadecimal digits. Refusals: `Namespace` for a namespace
// part, `PackageURI` for a bucket or hash, `Host` for a host, each naming the offending text.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.hpp"
#include "core/namespace.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"
#include "uri/package.hpp"

namespace zelto::paths {

using Path = std::filesystem::path;

// --- Pure path functions (no disk access) ------------------------------------------------------

Path lineage_file(const Path& root);                         // R/.zelto/data.json
Path objects_dir(const Path& root);                          // R/.zelto/objects
// R/.zelto/installed, R/.zelto/objects, R/.zelto/packages, in this order.
std::vector<Path> domain_dirs(const Path& root);

Path installed_dir(const Path& root);                        // R/.zelto/installed
Result<Path> installed_manifests_dir(const Path& root, const Namespace& ns);
Result<Path> installed_manifest_path(const Path& root, const Namespace& ns, std::string_view hash);
// The file name is the lowercase hex of the digest bytes (no code, no length).
Result<Path> object_path(const Path& root, std::span<const std::uint8_t> digest);
Result<Path> manifest_cache_dir(const Path& root, std::string_view bucket);
// The bare hash is the file name, without extension.
Result<Path> cached_manifest_path(const Path& root, std::string_view bucket, std::string_view hash);
// The record of a pull or reset of the package that is swapping its working files.
Result<Path> pending_swap_path(const Path& root, const Namespace& ns);
// The lock that a swap holds from its record's write to its removal.
Path swap_lock_path(const Path& root);
// Where the notes of the temporary files that flows make in working folders are kept, and the
// destination name from which each note of the package takes its own temporary name.
Path temporaries_notes_dir(const Path& root);
Result<Path> temporaries_note_path(const Path& root, const Namespace& ns);
Result<Path> auth_dir(const Path& root, const Host& host);   // R/.auth/<host text form>
Result<Path> working_folder(const Path& home, const Namespace& ns);

// The three domain folders, then H/<prefix>/<name>, then R/.zelto/installed/<prefix>/<name>.
Result<std::vector<Path>> package_dirs(const Path& root, const Path& home, const Namespace& ns);
// The three domain folders, then R/.zelto/packages/<bucket>.
Result<std::vector<Path>> cache_dirs(const Path& root, std::string_view bucket);

// The bucket key of a Parquet manifest: ".zelto/packages/1220" + hash + ".parquet".
std::string parquet_manifest_key(std::string_view hash);

// --- The checks of the safe composition --------------------------------------------------------

Result<void> check_namespace(const Namespace& ns);
Result<void> check_bucket(std::string_view bucket);
// 64 lowercase hexadecimal digits.
Result<void> check_hash(std::string_view hash);
Result<void> check_host(const Host& host);
// True when `text` is a relative path that stays inside the folder it is appended to.
bool is_safe_relative(std::string_view text);
// is_safe_relative, and no empty component and no trailing separator either ("a//b", "a/"), so
// that the text is the only spelling of the path it names.
bool is_plain_relative(std::string_view text);

// --- Creating functions ------------------------------------------------------------------------

// The working folder H/<prefix>/<name> must be reached through plain folders: a symbolic link as
// any of its components below H (the prefix folder, say) would carry every write, and a removal,
// out of the home folder. Package "the folder \"<path>\" on the way to the working folder of
// <ns> is a symbolic link"; Io when an entry's metadata cannot be read; components that do not
// exist yet are fine. H itself may be a link. Reads metadata only.
Result<void> check_working_folder_links(storage::LocalStorage& storage, const Path& home, const Namespace& ns);

// Creates each folder with its missing parents, in order; the first failure ends the run.
Result<void> create_dirs(storage::LocalStorage& storage, const std::vector<Path>& dirs);
// Refuses, before creating anything, a working folder with a link on its way
// (check_working_folder_links).
Result<void> create_package_dirs(storage::LocalStorage& storage, const Path& root,
                                 const Path& home, const Namespace& ns);
Result<void> create_cache_dirs(storage::LocalStorage& storage, const Path& root,
                               std::string_view bucket);
// Copies R/.zelto/packages/<bucket>/<hash> over R/.zelto/installed/<prefix>/<name>/<hash>
// (in one step). The destination folder must exist (create_package_dirs).
Result<void> install_cached_manifest(storage::LocalStorage& storage, const Path& root,
                                     std::string_view bucket, const Namespace& ns,
                                     std::string_view hash);
// The same for the bucket, namespace and hash of a revision.
Result<void> install_cached_manifest(storage::LocalStorage& storage, const Path& root,
                                     const uri::ManifestUri& uri);
// Creates R/.auth and R/.auth/<host> and makes both mode 0700 (also when they existed);
// returns the host's folder. The writers of tokens.json and credentials.json call it first.
Result<Path> create_auth_dir(storage::LocalStorage& storage, const Path& root, const Host& host);

}  // namespace zelto::paths
