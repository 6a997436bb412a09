#pragma once
// Opening observed through the desktop's real default-handler lookup: temporary XDG folders whose
// mimeapps.list makes a test .desktop entry the default program of plain text, CSV, unknown data
// and folders; the entry's program appends each argument it is started with to a log file. GIO
// reads these folders on its first lookup, so the recorder is set up before anything in the
// process opens a file.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "xdg_sandbox.hpp"

namespace zelto::desk::pages::test {

class GioRecorder {
 public:
  GioRecorder() {
    namespace fs = std::filesystem;
    const auto xdg = testing::use_xdg_sandbox(dir_.path());
    const fs::path program = dir_ / "record-open.sh";
    testing::write_text(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + log().string() +
                                     "\"; done\n");
    fs::permissions(program, fs::perms::owner_all);
    testing::write_text(xdg.applications / "zelto-test-recorder.desktop",
                        "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + program.string() +
                            " %f\nMimeType=text/plain;text/csv;application/octet-stream;inode/directory;\n");
    std::string defaults = "[Default Applications]\n";
    for (const char* type : {"text/plain", "text/csv", "application/octet-stream", "inode/directory"}) {
      defaults += std::string(type) + "=zelto-test-recorder.desktop\n";
    }
    testing::write_text(xdg.config / "mimeapps.list", defaults);
  }

  // Every argument the default program was started with, in order, once `count` have arrived (or
  // after a few seconds): the program runs detached.
  std::vector<std::string> opened(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto lines = read_lines();
      if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // What has arrived after a pause long enough for a started program to have written.
  std::vector<std::string> opened_after_pause() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return read_lines();
  }
  void clear() const {
    std::error_code ec;
    std::filesystem::remove(log(), ec);
  }

 private:
  std::filesystem::path log() const { return dir_.path() / "opened.log"; }
  std::vector<std::string> read_lines() const {
    std::vector<std::string> out;
    const std::string text = testing::read_text(log());
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  testing::TempDir dir_{"zelto-gio-"};
};

}  // namespace zelto::desk::pages::test
