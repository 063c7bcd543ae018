// Private XDG folders for a test process, with a recording handler (a small
// script that appends each argument it gets to a file) made the default for
// https, http, mailto and tel addresses and for folders. Made before the
// first GLib call, since GIO reads them once.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qzt::testing {

class DesktopFolders {
 public:
  DesktopFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-desktop-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    instance_ = this;
    auto dir = [&](const char* name) {
      std::filesystem::create_directories(root_ / name);
      return (root_ / name).string();
    };
    ::setenv("XDG_DATA_HOME", dir("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir("config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", dir("cache").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", dir("config-dirs").c_str(), 1);
    // The system's MIME database stays visible; its programs are not the defaults.
    ::setenv("XDG_DATA_DIRS", (dir("data-dirs") + ":/usr/share").c_str(), 1);
    std::string runtime = dir("runtime");
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    std::filesystem::path recorder = root_ / "recorder";
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \""
                            << opened_log().string() << "\"; done\n";
    ::chmod(recorder.c_str(), 0755);
    std::filesystem::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "qzt-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;x-scheme-handler/http;"
           "x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;\n";
    std::ofstream mimeapps(root_ / "config" / "mimeapps.list");
    mimeapps << "[Default Applications]\n";
    for (const char* type :
         {"x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
          "x-scheme-handler/tel", "inode/directory"}) {
      mimeapps << type << "=qzt-test-recorder.desktop\n";
    }
  }
  ~DesktopFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  DesktopFolders(const DesktopFolders&) = delete;
  DesktopFolders& operator=(const DesktopFolders&) = delete;

  static DesktopFolders& instance() { return *instance_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path opened_log() const { return root_ / "opened.log"; }

  // The lines the recorder wrote, once at least `count` are there (at most
  // `limit`).
  std::vector<std::string> opened(size_t count, std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<std::string> lines;
      std::ifstream in(opened_log());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || std::chrono::steady_clock::now() > end) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static inline DesktopFolders* instance_ = nullptr;
  std::filesystem::path root_;
};

}  // namespace qzt::testing
