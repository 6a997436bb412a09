// What the window tests that need pages and a bucket share: whether this build renders pages, and the
// suite's one moto server, whose address the program reads from the environment.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/embed/embedded_files.hpp"
#include "moto_fixture.hpp"

namespace zelto::testing {

// Whether the program can render pages: the page shells are embedded and a command answers load_page.
inline bool pages_available() {
#ifdef ZELTO_HAS_PAGE_LOADER
  return zelto::desk::embed::get_file("/pages/installed-packages-list.html").has_value();
#else
  return false;
#endif
}

// Started once for a suite (SetUpTestSuite), and only where the pages are in the build.
inline void start_suite_moto(MotoServer*& moto) {
  if (!pages_available()) return;
  std::string error;
  moto = MotoServer::start(&error).release();
  ASSERT_NE(moto, nullptr) << error;
  moto->export_environment();
}

inline void stop_suite_moto(MotoServer*& moto) {
  delete moto;
  moto = nullptr;
}

}  // namespace zelto::testing
