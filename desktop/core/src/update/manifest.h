// The release manifest at "/downloads/desktop/update.json" on the download
// endpoint:
//
//   {"version": "2.1.0",
//    "platforms": {"linux-x86_64": {"url": "https://.../qzt-desktop-2.1.0",
//                                   "signature": "<base64 of the .minisig text>"}}}
//
// Other keys are skipped. A target missing from "platforms" has no update.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "update/version.h"

namespace qzt::update {

struct ReleasePackage {
  std::string url;
  std::string signature;  // base64 of the ".minisig" text
};

constexpr auto json_record(json::of<ReleasePackage>) {
  return json::record("ReleasePackage", json::field("url", &ReleasePackage::url),
                      json::field("signature", &ReleasePackage::signature));
}

struct ReleaseManifest {
  std::string version;
  nlohmann::json platforms;  // target -> ReleasePackage
};

constexpr auto json_record(json::of<ReleaseManifest>) {
  return json::record("ReleaseManifest", json::field("version", &ReleaseManifest::version),
                      json::field("platforms", &ReleaseManifest::platforms));
}

// The manifest, its version checked; the reason when it is not one.
std::expected<ReleaseManifest, std::string> read_manifest(std::string_view text);

// The package for a target such as "linux-x86_64": none when the manifest
// lists no such target, the reason when its entry is not a package.
std::expected<std::optional<ReleasePackage>, std::string> package_for(
    const ReleaseManifest& manifest, std::string_view target);

}  // namespace qzt::update
