/*
 * Reads the manifest in two stages: read_manifest checks the version and the outer shape, and
 * package_for parses a single entry on request. A broken entry for one target therefore does not
 * stop the others. The version and platform messages are fragments that need a subject in front.
 */
#include "update/manifest.h"

namespace qzt::update {

std::expected<ReleaseManifest, std::string> read_manifest(std::string_view text) {
  auto manifest = json::read<ReleaseManifest>(text);
  if (!manifest) return std::unexpected(manifest.error().message);
  // The parsed version is dropped; the manifest keeps the text.
  if (!parse_version(manifest->version)) {
    return std::unexpected("its version is not of the form 1.2.3");
  }
  if (!manifest->platforms.is_object()) return std::unexpected("its platforms are not an object");
  return std::move(*manifest);
}

std::expected<std::optional<ReleasePackage>, std::string> package_for(
    const ReleaseManifest& manifest, std::string_view target) {
  auto entry = manifest.platforms.find(std::string(target));
  if (entry == manifest.platforms.end()) return std::optional<ReleasePackage>();
  auto package = json::read_value<ReleasePackage>(*entry);
  if (!package) return std::unexpected(package.error().message);
  return std::optional<ReleasePackage>(std::move(*package));
}

}  // namespace qzt::update
