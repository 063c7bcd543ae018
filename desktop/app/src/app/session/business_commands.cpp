#include "app/session/business_commands.h"

#include "api/account_calls.h"
#include "api/client.h"
#include "app/session/session_status.h"
#include "stored_session.h"

namespace qzt {

namespace {

api::ApiClient session_client(const CurrentSession& session) {
  return api::new_api_client(session.server_url, session.token);
}

}  // namespace

Answer businesses(Job& job) {
  auto list = api::list_businesses(session_client(job.session()));
  if (!list) return failure(api::api_error_text(list.error()));
  return json_answer(json::write(*list));
}

Answer switch_business(Job& job, std::string business_id) {
  const CurrentSession& session = job.session();
  const auto client = session_client(session);
  if (auto activated = api::activate_business(client, business_id); !activated) {
    return failure(api::api_error_text(activated.error()));
  }
  // The server has switched; when /auth/me fails the session keeps the old
  // business until the next sync pass brings it in line.
  auto me = api::get_me(client);
  if (!me) return failure(api::api_error_text(me.error()));
  store_session_json(session.db, *me);
  // Only while the slot still holds this session; after a sign-out (or a new
  // sign-in) nothing changes.
  (void)set_active_business(job.state(), session, me->active_business);
  return json_answer(json::write(session_status(job.state())));
}

}  // namespace qzt
