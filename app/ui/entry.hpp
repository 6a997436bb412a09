#pragma once
// A file entry: one row of a package's file list with the file's logical path, its state and size,
// an optional checkbox, and a menu of buttons that suits the state (open, reveal, open in catalog).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/ui/button.hpp"
#include "uri/package.hpp"
#include "uri/url.hpp"

namespace zelto::desk::ui {

enum class EntryState : unsigned char {
  Added,     // class "added", status "New": in the working folder, not in the manifest
  Deleted,   // class "deleted", status "Deleted": installed, gone from the working folder
  Modified,  // class "modified", status "Modified": content differs from the manifest row
  Pristine,  // class "pristine", status "Downloaded": installed, unchanged
  Remote,    // class "remote", status "Remote": in the manifest, not installed
};
std::string_view entry_state_class(EntryState state);
std::string_view entry_state_status(EntryState state);

// One file as a page gathers it.
struct EntryData {
  uri::S3PackageUri uri;          // the page's package at its remote revision, `path` set to this file
  std::filesystem::path filename;  // the logical path
  uri::Url url;                    // the file's page in the catalog
  std::uint64_t size = 0;
  EntryState state = EntryState::Remote;
};

struct EntryCheckbox {
  bool disabled = false;
  bool checked = false;
};

// The record the entry template renders.
struct Entry {
  std::filesystem::path filename;
  std::vector<Button> actions;
  std::uint64_t size = 0;
  std::optional<EntryCheckbox> checkbox;  // absent as made; the installed-package page sets it
  EntryState state = EntryState::Remote;

  std::string_view get_class_name_modificators() const { return entry_state_class(state); }
  std::string_view display_status() const { return entry_state_status(state); }
  std::string display_size() const;
};

// The size in decimal units of 1,000 (B, kB, MB, GB, TB, PB, EB, ZB, YB): whole numbers without
// decimals, others rounded to two ("999 B", "1 kB", "1.54 kB", "1000.00 kB", "18.45 EB").
std::string display_size(std::uint64_t size);

// The entry of a file: Open and Reveal unless the file is remote or deleted, Open in Catalog for a
// downloaded or remote file; no checkbox.
Entry entry_actions(EntryData data);

// Appends the entry's markup; a failure is AppError Template, and nothing is appended.
AppResult<void> render_entry(const Entry& entry, std::string& out);

}  // namespace zelto::desk::ui
