/*
 * The session is taken by hand, after the reason has passed, and supplies both the store and the
 * client for the return.
 */
#include "app/till/return_commands.h"

#include "api/client.h"
#include "till/returns.h"

namespace qzt {

Answer sale_return(Job& job, std::string client_ref, std::string reason) {
  auto trimmed = return_reason(reason);
  if (!trimmed) return failure(till_error_text(trimmed.error()));
  auto session = take_session(job.state(), Needs::Business);
  if (!session) return failure(std::move(session.error()));
  const api::ApiClient client = api::new_api_client(session->server_url, session->token);
  // Gets the store itself, not a held lock as other till commands pass.
  auto returned = return_sale(session->db, client, session->business->id, client_ref, *trimmed);
  if (!returned) return failure(return_error_text(returned.error()));
  return json_answer(json::write(*returned));
}

}  // namespace qzt
