#pragma once
// The commit page: the form of a new local revision (workflow, name, message, user metadata) with
// the remote revision's header as its defaults, and the package's files, changed ones first.
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_error.hpp"
#include "app/core/globals.hpp"
#include "app/model/model.hpp"
#include "app/pages/commit_header.hpp"
#include "app/ui/entry.hpp"
#include "core/namespace.hpp"
#include "uri/package.hpp"
#include "uri/url.hpp"

namespace zelto::desk::pages::commit {

// The changed files stop once the list holds more than this many (so at most 1,001).
inline constexpr std::size_t kChangesLimit = 1000;

struct CommitPageData {
  uri::S3PackageUri uri;                 // the remote revision, no path
  std::vector<ui::EntryData> changes;    // path order, capped
  std::vector<ui::EntryData> others;     // path order, not capped
  MessageField message;
  uri::Url catalog_url;
  UserMetaField user_meta;
  std::optional<WorkflowField> workflow;
  Globals globals;
};

// Gathers the page: handle, status run, lineage, catalog host, the remote revision's manifest
// (under the model lock), the entries and the header's defaults.
AppResult<CommitPageData> gather(Model& model, const Globals& globals, const Namespace& ns);

}  // namespace zelto::desk::pages::commit

namespace zelto::desk::pages {

struct CommitPage {
  static AppResult<std::string> render(commit::CommitPageData data);
};

}  // namespace zelto::desk::pages
