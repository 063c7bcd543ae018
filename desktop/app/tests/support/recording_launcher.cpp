/*
 * Adds each launch request to a list instead of starting a program, then answers with success or
 * the failure planted for that operation.
 */
#include "support/recording_launcher.h"

namespace qzt::platform {

// The caller must hold mutex_: it guards the list and also the member that `failure` refers to.
LaunchResult RecordingLauncher::record(Launch launch, const std::optional<std::string>& failure) {
  // Comes before the failure check, so launches() shows failed attempts too.
  launches_.push_back(std::move(launch));
  if (failure) return std::unexpected(*failure);
  return {};
}

LaunchResult RecordingLauncher::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // The path stays empty for a URI; the other two kinds leave `uri` at its empty default.
  return record({Launch::Kind::Uri, {}, uri}, fail_open_uri_);
}

LaunchResult RecordingLauncher::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  return record({Launch::Kind::Open, path}, fail_open_);
}

LaunchResult RecordingLauncher::reveal(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  return record({Launch::Kind::Reveal, file}, fail_reveal_);
}

void RecordingLauncher::fail_open_uri(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_open_uri_ = std::move(message);
}

void RecordingLauncher::fail_open(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_open_ = std::move(message);
}

void RecordingLauncher::fail_reveal(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  fail_reveal_ = std::move(message);
}

std::vector<RecordingLauncher::Launch> RecordingLauncher::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

// Includes URIs whose launch was made to fail, since record() keeps those as well.
std::vector<std::string> RecordingLauncher::opened_uris() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> uris;
  for (const Launch& launch : launches_) {
    if (launch.kind == Launch::Kind::Uri) uris.push_back(launch.uri);
  }
  return uris;
}

}  // namespace qzt::platform
