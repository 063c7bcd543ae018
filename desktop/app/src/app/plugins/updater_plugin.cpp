/*
 * Finds, fetches and installs a newer version in two page calls that share the host's pending
 * update. updater_check reads the manifest and stores the package's address and signature;
 * updater_download_and_install takes a copy of them and does the work in a job. The signature is
 * verified over the whole downloaded body before the program's file is touched. A check must
 * therefore have found something before an install can start.
 */
#include "app/plugins/updater_plugin.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "app/plugins/plugin_host.h"
#include "build_config.h"
#include "http/fetch.h"
#include "text/base64.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/version.h"

namespace qzt::plugins {

namespace {

// 1 MiB, for the manifest alone; the package has its own limit, max_bytes in the settings.
constexpr std::uint64_t kManifestMaxBytes = 1 << 20;
constexpr char kNothingInstalled[] = "; nothing was installed.";

http::UrlRule download_rule() {
  return [](const CURLU* url) { return http::check_download_url(url); };
}

std::string user_agent() { return fmt::format("QZT-Desktop/{}", build::kVersion); }

std::string manifest_url(std::string endpoint) {
  while (endpoint.ends_with('/')) endpoint.pop_back();
  // Nothing is put between the two, so the path constant has to bring its own slash.
  return endpoint + build::kUpdateManifestPath;
}

Answer check_failed(std::string_view reason) {
  return failure(fmt::format("Couldn't check for updates: {}", reason));
}

// Sends the download's progress to the window, about a hundred times over
// the whole download and at its end.
class ProgressEvents {
 public:
  ProgressEvents(platform::Shell& shell, std::string window)
      : shell_(shell), window_(std::move(window)) {}

  void operator()(const http::Progress& p) {
    // One percent of the total but at least 64 KiB: 200 MiB reports every 2 MiB, while 1 MiB
    // reports every 64 KiB, 16 times in all. An unknown total counts as 0 and gives 64 KiB.
    std::uint64_t step = std::max<std::uint64_t>(64 << 10, p.total.value_or(0) / 100);
    bool last = p.total && p.received >= *p.total;
    // The difference is unsigned, so `received` must not drop below `sent_` during the life of one
    // object.
    if (!last && p.received - sent_ < step) return;
    sent_ = p.received;
    shell_.emit_to(window_, kUpdateProgressEvent, json::write(UpdateProgress{p.received, p.total}));
  }

 private:
  platform::Shell& shell_;
  std::string window_;
  std::uint64_t sent_ = 0;
};

Answer download_and_install(App& app, const std::string& window, const PendingUpdate& update) {
  const UpdaterSettings& settings = host_of(app).settings().updater;
  // The cheap checks, of the file, the signature's form and the key, all come before the download,
  // so no large transfer is spent on an update that can't be installed.
  if (auto ok = update::check_installable(settings.program, settings.user); !ok) {
    return failure(ok.error());
  }
  if (update.signature.empty()) {
    return failure(fmt::format("The update has no signature{}", kNothingInstalled));
  }
  auto text = base64_decode(update.signature);
  if (!text) {
    return failure(fmt::format("The update's signature is not base64{}", kNothingInstalled));
  }
  auto signature = update::parse_signature(*text);
  if (!signature) {
    return failure(fmt::format("The update's signature is damaged: {}{}", signature.error().message,
                               kNothingInstalled));
  }
  auto key = update::parse_public_key(settings.public_key);
  if (!key)
    return failure(
        fmt::format("This build can't check updates: {}{}", key.error(), kNothingInstalled));

  http::Limits limits;
  limits.whole.reset();  // a large package may take long; a stalled one is stopped
  limits.max_body = settings.max_bytes;
  limits.user_agent = user_agent();
  ProgressEvents progress(app.shell(), window);
  // The callback goes in by reference, so the count of bytes already reported stays in this one
  // object.
  auto download = http::fetch(http::Request{"GET", update.url, {}, std::nullopt}, download_rule(),
                              limits, std::ref(progress));
  if (!download) {
    return failure(fmt::format("Couldn't download the update: {}{}", download.error().message,
                               kNothingInstalled));
  }
  if (download->status != 200) {
    return failure(fmt::format("Couldn't download the update: the server answered HTTP {}{}",
                               download->status, kNothingInstalled));
  }
  // The bytes verified are the same in-memory body that install_program gets next.
  if (auto verified = update::verify(*key, *signature, download->body); !verified) {
    return failure(fmt::format("The update's signature is wrong: {}{}", verified.error().message,
                               kNothingInstalled));
  }
  if (auto installed = update::install_program(settings.program, download->body, settings.user);
      !installed) {
    // The installer's own words, without the ending that the failures above add.
    return failure(installed.error());
  }
  // Cleared only after success; a failed attempt keeps the update, so the page can try again
  // without a new check.
  host_of(app).set_pending_update(std::nullopt);
  return null_answer();
}

}  // namespace

Answer updater_check(Job& job) {
  PluginHost& plugins = host_of(job.app());
  const UpdaterSettings& settings = plugins.settings().updater;
  http::Limits limits;
  limits.max_body = kManifestMaxBytes;
  limits.user_agent = user_agent();
  http::Request request{
      "GET", manifest_url(settings.endpoint), {{"Accept", "application/json"}}, std::nullopt};
  auto answer = http::fetch(request, download_rule(), limits);
  // This and the other failures of a check leave an earlier pending update alone; only an answer
  // that offers nothing clears it.
  if (!answer) return check_failed(answer.error().message);
  if (answer->status == 204) {  // nothing published
    plugins.set_pending_update(std::nullopt);
    return null_answer();
  }
  if (answer->status != 200) {
    return check_failed(fmt::format("the server answered HTTP {}", answer->status));
  }
  auto manifest = update::read_manifest(answer->body);
  if (!manifest) return check_failed("the release manifest is not valid: " + manifest.error());
  auto offered = update::parse_version(manifest->version);
  auto current = update::parse_version(settings.current_version);
  // An equal version compares as 0 and isn't offered; a version that can't be parsed, on either
  // side, also counts as nothing newer.
  if (!offered || !current || update::compare(*offered, *current) <= 0) {
    plugins.set_pending_update(std::nullopt);
    return null_answer();
  }
  auto package = update::package_for(*manifest, settings.target);
  if (!package) {
    return check_failed(fmt::format("the release manifest's entry for {} is not valid: {}",
                                    settings.target, package.error()));
  }
  // Two levels of result: an error above means a malformed entry, an empty value here means no
  // package for this target.
  if (!*package) {
    plugins.set_pending_update(std::nullopt);
    return null_answer();
  }
  plugins.set_pending_update(
      PendingUpdate{manifest->version, (*package)->url, (*package)->signature});
  // The page learns only the versions; the address and signature stay in the host, which is why
  // the install command takes no arguments.
  return json::write(UpdateInfo{manifest->version, settings.current_version});
}

void updater_download_and_install(HandlerCall call) {
  auto update = host_of(call.app()).pending_update();
  if (!update) return std::move(call).finish(failure("Check for an update first."));
  App& app = call.app();
  // The window's name is copied out now because run_job consumes the call, and the job needs it
  // for the progress events.
  std::string window = call.window();
  std::move(call).run_job(
      [&app, window, update = std::move(*update)]() {
        return download_and_install(app, window, update);
      },
      [](HandlerCall c, Answer answer) { std::move(c).finish(std::move(answer)); });
}

}  // namespace qzt::plugins
