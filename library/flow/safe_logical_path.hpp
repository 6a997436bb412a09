#pragma once
// Where a logical path of a package may land on the local disk.
//
// Logical paths come from manifests (written by any client of a bucket), from data.json and from
// commands. Before a flow writes, reads or removes the file of one, the path must be relative and
// stay inside the working folder: it is refused when it is empty, absolute (or names a drive), or
// has an empty, "." or ".." component ("/" and "\" both separate). The file is then the working
// folder joined with the path's components, and a folder on the way that is a symbolic link
// leading out of the working folder is refused too.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/result.hpp"
#include "storage/local.hpp"
#include "manifest/path.hpp"

namespace zelto::flow {

// True when `inner` is `outer` or lies below it, compared component by component (no file system
// access: resolve links first where they matter).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when every component of `text` is a plain name: not empty, absolute, nor with an empty,
// "." or ".." component, nor a NUL byte.
bool is_safe_logical_path(std::string_view text);

// The error of kind `kind` that refuses `path`:
// "unsafe logical path \"<path>\": it must be relative, without empty, \".\" or \"..\" components".
Error unsafe_logical_path_error(ErrorKind kind, const manifest::LogicalPath& path);

// `working_dir` joined with the components of `path`, or the error of kind `kind` when the path is
// unsafe or an existing folder on its way resolves outside `working_dir`; a failure to resolve
// the links is that failure (`Io`). Only resolves links (through `storage`); creates, reads and
// changes nothing.
Result<std::filesystem::path> working_file_path(storage::LocalStorage& storage,
                                                const std::filesystem::path& working_dir,
                                                const manifest::LogicalPath& path, ErrorKind kind);

}  // namespace zelto::flow
