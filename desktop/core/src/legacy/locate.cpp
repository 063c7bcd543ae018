/*
 * Builds a fixed list of paths and probes it in order until one is a regular file. find_legacy_db
 * alone reads the environment and hands the folders on as arguments, so the other two functions
 * can run on folders of the caller's choice. Nothing is opened or created.
 */
#include "legacy/locate.h"

#include <cstdlib>
#include <system_error>

namespace qzt {

namespace {

constexpr const char* kFolders[] = {"qzt-desktop", "QZT Desktop"};
constexpr const char* kFileName = "qzt.db";

std::optional<std::filesystem::path> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // The path copies the text, since getenv's pointer may not outlast a later change to the
  // environment.
  return std::filesystem::path(value);
}

}  // namespace

std::vector<std::filesystem::path> legacy_candidates(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& appdata) {
  std::vector<std::filesystem::path> out;
  for (const char* folder : kFolders) {
    if (appdata) out.push_back(*appdata / folder / kFileName);
    out.push_back(home / ".config" / folder / kFileName);
    out.push_back(home / "Library/Application Support" / folder / kFileName);
  }
  return out;
}

std::optional<std::filesystem::path> first_legacy_candidate(
    const std::filesystem::path& home, const std::optional<std::filesystem::path>& appdata) {
  for (auto& candidate : legacy_candidates(home, appdata)) {
    std::error_code error;
    // With an error_code the probe answers false instead of throwing, so the loop goes on. The
    // list lives until the loop ends and belongs to it, so the match can be moved out.
    if (std::filesystem::is_regular_file(candidate, error)) return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_legacy_db() {
  auto home = variable("HOME");
  if (!home) home = variable("USERPROFILE");
  if (!home) return std::nullopt;
  return first_legacy_candidate(*home, variable("APPDATA"));
}

}  // namespace qzt
