/*
 * Keeps JSON settings in the signed-in user's store, doing the parsing and writing of JSON outside
 * the store's lock.
 */
#include "app/session/device_settings_commands.h"

#include "db/meta.h"
#include "db/meta_keys.h"
#include "json/json.h"

namespace qzt {

Answer device_setting_get(Job& job, std::string key) {
  // The lambda's end releases the store's lock, so the text is parsed without holding it.
  auto stored = [&] {
    auto db = job.session().db.lock();
    return meta_get(*db, meta_key::device(key));
  }();
  if (!stored) return failure(db_error_text(stored.error()));
  if (!stored->has_value()) return null_answer();
  // Text written by something else, or damaged, reads as no setting.
  auto value = json::parse_value(**stored);
  if (!value) return null_answer();
  return json_answer(json::write_value(*value));
}

Answer device_setting_set(Job& job, std::string key, nlohmann::json value) {
  // A JSON null is stored as a document too; the key is not removed.
  const std::string text = json::write_value(value);
  auto db = job.session().db.lock();
  if (auto written = meta_set(*db, meta_key::device(key), text); !written) {
    return failure(db_error_text(written.error()));
  }
  return null_answer();
}

}  // namespace qzt
