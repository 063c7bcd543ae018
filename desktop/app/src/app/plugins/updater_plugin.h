// The updater plug-in:
//   plugin:updater|check  -> null (nothing newer) or {version, current_version}
//     reads the release manifest (update/manifest.h) from the download
//     endpoint and keeps a newer version's package for this target;
//   plugin:updater|download_and_install  -> null once installed
//     downloads that package (https, or plain http to the local machine),
//     sends "plugin:updater|progress" {downloaded, total} to the window,
//     checks its minisign signature against the configuration's key and
//     replaces the program's file (update/install.h). A wrong, missing or
//     cut-short signature or download changes nothing and says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command.h"
#include "json/json.h"

namespace qzt::plugins {

inline constexpr char kUpdateProgressEvent[] = "plugin:updater|progress";

struct UpdateInfo {
  std::string version;
  std::string current_version;
};

constexpr auto json_record(json::of<UpdateInfo>) {
  return json::record("UpdateInfo", json::field("version", &UpdateInfo::version),
                      json::field("current_version", &UpdateInfo::current_version));
}

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

constexpr auto json_record(json::of<UpdateProgress>) {
  return json::record("UpdateProgress", json::field("downloaded", &UpdateProgress::downloaded),
                      json::field("total", &UpdateProgress::total));
}

Answer updater_check(Job& job);
void updater_download_and_install(HandlerCall call);

}  // namespace qzt::plugins
