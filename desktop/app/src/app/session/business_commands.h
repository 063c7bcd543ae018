// The user's businesses as the server lists them, and switching the active
// one: on the server first, then in the session. Both talk to the cloud
// with the session's address and token and keep nothing of the list.
#pragma once

#include <string>

#include "app/command.h"

namespace qzt {

// GET /businesses: the page's items in the server's order.
Answer businesses(Job& job);

// POST /businesses/active, then GET /auth/me on the same client; the business
// /auth/me reports becomes the session's and its Session is stored in
// "session_json". Answers the session status. A refusal (401 included) is
// answered as it is and never marks the session's token as expired.
Answer switch_business(Job& job, std::string business_id);

}  // namespace qzt
