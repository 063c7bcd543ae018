// Returning a sale through the fake cloud: the request (path, body, no
// idempotency key), the mark written only after the server booked it, the
// local refusals that send nothing, a second return while one is under way,
// and the store left unlocked during the request.
#include "till/returns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "till/sales.h"

namespace qzt {
namespace {

using fake::Reply;
using test::exec_ok;
using test::insert_sale;
using test::queue_row;
using test::text_of;

// The route pattern as the fake cloud knows it. It has no /v1, which belongs to the base URL and
// so shows up in the targets that are sent.
constexpr char kReturnRoute[] = "/pos/sales/{transaction}/return";

TEST(ReturnPath, TheTransactionIdIsOnePathSegment) {
  // Letters, digits and - . _ ~ stay as they are; other accepted bytes are percent-coded one by
  // one, so é, two bytes in UTF-8, becomes %C3%A9. A percent sign is coded too, or the server
  // would decode it into something else. A dot is only a problem when the whole id is "." or "..",
  // which URL handling resolves as path steps; "..." and ".x" are ordinary names.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"txn_42", "/pos/sales/txn_42/return"},
      {"AZaz09-._~", "/pos/sales/AZaz09-._~/return"},
      {"t x?y#z&w", "/pos/sales/t%20x%3Fy%23z%26w/return"},
      {"100%", "/pos/sales/100%25/return"},
      {"\u00e9", "/pos/sales/%C3%A9/return"},
      {"...", "/pos/sales/.../return"},
      {".x", "/pos/sales/.x/return"},
      // Ids that name no segment of their own.
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      // Ids holding what no escape in a sent path may stand for.
      {"a/b", std::nullopt},
      {"../../auth/me", std::nullopt},
      {"a\\b", std::nullopt},
      {"line\nbreak", std::nullopt},
  };
  for (const auto& [id, path] : cases) EXPECT_EQ(return_path(id), path) << id;
}

TEST(ReturnReason, TrimmedAndNeverEmpty) {
  // Trimming covers Unicode spaces such as U+3000, U+00A0 and U+2003, not just ASCII ones, and
  // leaves inner spaces alone. A nullptr marks a reason with nothing left after trimming, which
  // must be refused.
  const std::pair<const char*, const char*> cases[] = {
      {"damaged", "damaged"},
      {"  damaged  ", "damaged"},
      {"\u3000wrong size\t\n", "wrong size"},
      {"two  words", "two  words"},
      {"", nullptr},
      {"   ", nullptr},
      {"\u00a0\u2003", nullptr},
  };
  for (auto [given, kept] : cases) {
    auto reason = return_reason(given);
    if (kept) {
      ASSERT_TRUE(reason.has_value()) << given;
      EXPECT_EQ(*reason, kept);
    } else {
      ASSERT_FALSE(reason.has_value()) << given;
      EXPECT_EQ(till_error_text(reason.error()), "Say why it's coming back.");
    }
  }
}

TEST(MarkReturned, OnlyTheBusinessesSaleWithThatReference) {
  Db db = test::migrated_memory_db();
  insert_sale(db, {.client_ref = "dsk-a"});
  insert_sale(db, {.client_ref = "dsk-b"});
  insert_sale(db, {.client_ref = "dsk-a2", .business_id = "B2"});
  ASSERT_TRUE(mark_returned(db, "B1", "dsk-a", "torn", "2024-02-01T00:00:00.000Z").has_value());
  // This sale belongs to B2, so no row matches, and that still counts as success. The same goes
  // for the unknown reference below: callers can't learn from this result whether anything was
  // marked.
  ASSERT_TRUE(mark_returned(db, "B1", "dsk-a2", "x", "2024-02-01T00:00:00.000Z").has_value());
  ASSERT_TRUE(mark_returned(db, "B1", "dsk-none", "x", "2024-02-01T00:00:00.000Z").has_value());
  // The coalesce calls matter: in SQL, joining with NULL gives NULL, and group_concat skips NULLs,
  // so unmarked sales would drop out of the text instead of showing as "-/-".
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(client_ref || '=' || coalesce(returned_at, '-') || '/' ||"
                    " coalesce(return_reason, '-'), ' ') FROM (SELECT * FROM sales ORDER BY"
                    " client_ref)"),
            "dsk-a=2024-02-01T00:00:00.000Z/torn dsk-a2=-/- dsk-b=-/-");
}

// Gives each test its own fake cloud and store, a client signed in to that cloud, and one sale,
// dsk-s, that is ready to be returned.
class Returns : public ::testing::Test {
 protected:
  Returns()
      : store_(test::migrated_memory_db()),
        token_(cloud_.issue_token()),
        client_(api::new_api_client(
            cloud_.base_url(), token_,
            api::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(15000)})) {
    // A synced sale, as the sync leaves it.
    auto db = store_.lock();
    // The transaction_id is what makes the sale returnable, since the request path is built from
    // it. The lock taken above ends with the constructor, so the test body can take the store
    // again.
    insert_sale(*db, {.client_ref = "dsk-s",
                      .receipt_no = "R-0001",
                      .transaction_id = "txn_1",
                      .fiscal_json = R"({"fiscal_number":"FDN-000001"})"});
    queue_row(*db, {.client_ref = "dsk-s", .status = "synced"});
  }

  // "ok" and the answered sale, or the failure's text.
  std::string give_back(std::string_view ref = "dsk-s", std::string_view reason = "damaged") {
    // return_sale works on the shared store itself, so callers must not hold its lock here.
    auto sale = return_sale(store_, client_, "B1", ref, reason);
    if (!sale) return return_error_text(sale.error());
    return "ok " + json::write(*sale);
  }

  // returned_at and return_reason of a sale, "-" for NULL.
  std::string mark(std::string_view ref = "dsk-s") {
    return text_of(*store_.lock(),
                   "SELECT coalesce(returned_at, '-') || ' ' || coalesce(return_reason, '-')"
                   " FROM sales WHERE client_ref = '" +
                       std::string(ref) + "'");
  }

  std::optional<Sale> stored(std::string_view ref = "dsk-s") {
    // A store failure and a missing sale both come out as nullopt. Tests that dereference the
    // result rely on the sale being there.
    auto sale = sale_by_ref(*store_.lock(), "B1", ref);
    return sale.value_or(std::nullopt);
  }

  // Members are built in this order, whatever the initialiser list says: the token is issued by
  // the cloud, and the client needs the cloud's address and the token. Moving cloud_ or token_
  // below client_ would use them before they exist.
  fake::FakeCloud cloud_;
  SharedDb store_;
  std::string token_;
  api::ApiClient client_;
};

TEST_F(Returns, AnAcceptedReturnIsSentOnceThenMarked) {
  // Taken before the return, to show later that nothing but the two marks has changed.
  const Sale before = *stored();
  const std::string answer = give_back("dsk-s", "damaged");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const fake::Request& sent = requests.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/pos/sales/txn_1/return");
  EXPECT_EQ(sent.body, R"({"reason":"damaged"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.bearer_token(), token_);
  EXPECT_FALSE(sent.header("Idempotency-Key").has_value());
  ASSERT_EQ(cloud_.sale_returns().size(), 1u);
  EXPECT_EQ(cloud_.sale_returns()[0].transaction_id, "txn_1");

  // The answer is the sale read back: marked, everything else as it was.
  const Sale after = *stored();
  EXPECT_EQ(answer, "ok " + json::write(after));
  ASSERT_TRUE(after.returned_at.has_value());
  // The length of a UTC time with milliseconds, as in 2024-01-31T12:00:00.000Z.
  EXPECT_EQ(after.returned_at->size(), 24u);
  EXPECT_EQ(after.return_reason, "damaged");
  // Clearing the two marks must give back the earlier sale exactly, so a change to any other
  // compared field would fail here.
  Sale unmarked = after;
  unmarked.returned_at.reset();
  unmarked.return_reason.reset();
  EXPECT_EQ(unmarked, before);
  // The outbox still has its single synced row: a return is sent directly and queues nothing.
  EXPECT_EQ(text_of(*store_.lock(), "SELECT status || ' ' || count(*) FROM outbox"), "synced 1");

  // A returned sale stays returned: the next try is refused here.
  EXPECT_EQ(give_back(), "This sale was already returned.");
  // Still one request, so the refusal came from the mark in the store and not from the server.
  EXPECT_EQ(cloud_.request_count(), 1u);
}

TEST_F(Returns, TheReasonIsSentAndStoredWhole) {
  // Long enough to show a length limit or a cut, and ending in a non-ASCII letter, quotes and a
  // backslash, which the JSON body has to escape or carry correctly.
  const std::string reason = std::string(5000, 'r') + " \u00e9 \"quoted\" \\";
  ASSERT_TRUE(give_back("dsk-s", reason).starts_with("ok "));
  // Compared as parsed JSON, so the check is on the value and not on how it was escaped.
  EXPECT_EQ(cloud_.requests().front().json(), nlohmann::json({{"reason", reason}}));
  EXPECT_EQ(stored()->return_reason, reason);
}

TEST_F(Returns, AnAwkwardTransactionIdStaysInItsSegment) {
  // No WHERE is needed, as dsk-s is the only sale. Sent raw, the ? would start a query and the # a
  // fragment, leaving ".." as the segment.
  exec_ok(*store_.lock(), "UPDATE sales SET transaction_id = '..?x=1#y&z=%'");
  ASSERT_TRUE(give_back().starts_with("ok "));
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/pos/sales/..%3Fx%3D1%23y%26z%3D%25/return");
  ASSERT_EQ(cloud_.sale_returns().size(), 1u);
  // The server decodes the segment to the very id that was stored, so the coding loses nothing.
  EXPECT_EQ(cloud_.sale_returns()[0].transaction_id, "..?x=1#y&z=%");
}

TEST_F(Returns, LocalRefusalsSendNothingAndWriteNothing) {
  constexpr char kNoPath[] =
      "This sale's server id can't be used in a request path, so it can't be returned.";
  std::string before;
  {
    // The lock lives in this block only, so it is released before return_sale needs the store.
    auto db = store_.lock();
    // Has no transaction id and is still queued, so there is nothing to name in a request.
    insert_sale(*db, {.client_ref = "dsk-q"});
    queue_row(*db, {.client_ref = "dsk-q"});
    insert_sale(*db, {.client_ref = "dsk-r",
                      .transaction_id = "txn_2",
                      .returned_at = "2024-01-01T00:00:00.000Z",
                      .return_reason = "old"});
    // An empty id is treated like a missing one: the answer is to sync first, not that the path
    // can't be built.
    insert_sale(*db, {.client_ref = "dsk-e", .transaction_id = ""});
    insert_sale(*db, {.client_ref = "dsk-dot", .transaction_id = "."});
    insert_sale(*db, {.client_ref = "dsk-dots", .transaction_id = ".."});
    // Server ids that the path rule refuses in any coding.
    insert_sale(*db, {.client_ref = "dsk-slash", .transaction_id = "a/b"});
    insert_sale(*db, {.client_ref = "dsk-up", .transaction_id = "../../auth/me"});
    insert_sale(*db, {.client_ref = "dsk-back", .transaction_id = "a\\b"});
    insert_sale(*db, {.client_ref = "dsk-nl", .transaction_id = "txn\r\nX-Injected: 1"});
    insert_sale(*db, {.client_ref = "dsk-b2", .business_id = "B2", .transaction_id = "txn_3"});
    // A snapshot of the return marks of all sales. The same query after the refusals must give the
    // same text.
    before = text_of(*db, "SELECT group_concat(coalesce(returned_at, '-')) FROM sales");
  }
  const std::pair<const char*, const char*> cases[] = {
      {"dsk-none", "That sale isn't on this till."},
      {" dsk-s", "That sale isn't on this till."},
      {"dsk-b2", "That sale isn't on this till."},
      {"dsk-r", "This sale was already returned."},
      {"dsk-q", "This sale hasn't reached the server yet. Sync first, then return it."},
      {"dsk-e", "This sale hasn't reached the server yet. Sync first, then return it."},
      {"dsk-dot", kNoPath},
      {"dsk-dots", kNoPath},
      {"dsk-slash", kNoPath},
      {"dsk-up", kNoPath},
      {"dsk-back", kNoPath},
      {"dsk-nl", kNoPath},
  };
  // The references cover each refusal in turn. " dsk-s" shows that a reference is matched exactly
  // and not trimmed as a reason is, and dsk-b2 that another business's sale looks the same as one
  // that doesn't exist.
  for (auto [ref, text] : cases) {
    auto sale = return_sale(store_, client_, "B1", ref, "damaged");
    ASSERT_FALSE(sale.has_value()) << ref;
    EXPECT_EQ(return_error_text(sale.error()), text) << ref;
  }
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_EQ(text_of(*store_.lock(), "SELECT group_concat(coalesce(returned_at, '-')) FROM sales"),
            before);
}

TEST_F(Returns, AFailedRequestWritesNothingAndMayBeTriedAgain) {
  struct Case {
    const char* what;
    Reply reply;
    // nullptr stands for a network failure, where only the start of the text is checked because
    // the rest depends on how the connection broke.
    const char* text;
  } cases[] = {
      {"a refusal with a detail", Reply::json(409, {{"detail", "Sale already returned"}}),
       "Sale already returned"},
      {"a validation list",
       Reply::json(
           422, {{"detail", nlohmann::json::array({{{"msg", "Value error, Sale is too old"}}})}}),
       "Sale is too old"},
      {"a refusal without a body", Reply::empty(500), "The server said no (HTTP 500)."},
      {"a 401 (the session is left alone)", Reply::json(401, {{"detail", "Not authenticated"}}),
       "Not authenticated"},
      {"no answer at all", Reply::closed(), nullptr},
  };
  // The same sale serves every case, which works only if a failed try leaves neither a mark nor a
  // claim behind. The texts show the order of preference: the server's detail, the first message
  // of a validation list without its "Value error, " lead, then the bare status.
  for (const Case& c : cases) {
    cloud_.answer("POST", kReturnRoute, c.reply);
    const std::string answer = give_back();
    if (c.text) {
      EXPECT_EQ(answer, c.text) << c.what;
    } else {
      EXPECT_TRUE(answer.starts_with("can't reach the server: ")) << c.what << ": " << answer;
    }
    EXPECT_EQ(mark(), "- -") << c.what;
  }
  // One request per case: a failed return is not repeated by itself, and no later try was refused
  // locally.
  EXPECT_EQ(cloud_.request_count(), std::size(cases));

  // The server is reachable again: the same sale returns now.
  cloud_.reset_routes();
  EXPECT_TRUE(give_back().starts_with("ok "));
  EXPECT_NE(mark(), "- -");
}

TEST_F(Returns, NoServerAtAllIsTheNetworksText) {
  // Port 1 on the local machine, where no server is expected to listen, so the connection fails at
  // once. The text names the address that was tried.
  auto closed = api::new_api_client("http://127.0.0.1:1/v1", token_);
  auto sale = return_sale(store_, closed, "B1", "dsk-s", "damaged");
  ASSERT_FALSE(sale.has_value());
  EXPECT_EQ(return_error_text(sale.error()),
            "can't reach the server: no connection (tried http://127.0.0.1:1/v1)");
  EXPECT_EQ(mark(), "- -");
}

TEST_F(Returns, AnySuccessStatusIsTheServersBookingWhateverItsBody) {
  // HTML, no body, an unrelated object and JSON cut short: the status alone decides. Treating an
  // unreadable body as a failure would leave a booked return unmarked.
  const Reply replies[] = {
      Reply::text(200, "<html><body>Returned</body></html>", "text/html"),
      Reply::empty(204),
      Reply::json(201, {{"id", "ret_9"}}),
      Reply::text(200, "{\"id\":"),
  };
  int n = 0;
  for (const Reply& reply : replies) {
    const std::string ref = "dsk-" + std::to_string(n);
    // Each reply needs a sale of its own, because a sale once marked is refused before a request
    // is made.
    insert_sale(*store_.lock(), {.client_ref = ref, .transaction_id = "txn_x" + std::to_string(n)});
    ++n;
    cloud_.answer("POST", kReturnRoute, reply);
    EXPECT_TRUE(give_back(ref).starts_with("ok ")) << reply.body;
    EXPECT_NE(mark(ref), "- -") << reply.body;
  }
}

TEST_F(Returns, TheEndpointsSwitchesAsTheTillSeesThem) {
  // The server's own endpoint, switched: what it booked and what the till
  // marks must agree, except where the answer never arrives.
  auto quick = api::new_api_client(
      cloud_.base_url(), token_,
      api::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
  struct Case {
    const char* what;
    fake::Fault fault;
    // Whether the fake cloud recorded the return, which is separate from what the till was told.
    bool booked;
    const char* text;  // nullptr: marked; "" : the network's text
  } cases[] = {
      {"booked, then a 200 that is not JSON", fake::Fault::not_json(), true, nullptr},
      {"a refusal in place of the booking",
       fake::Fault::answer(Reply::json(422, {{"detail", "Returns are closed today"}})), false,
       "Returns are closed today"},
      {"a revoked token", fake::Fault::revoked(), false, "Session has been revoked"},
      {"booked, then the reply is lost", fake::Fault::lost_reply(), true, ""},
      {"booked, then an answer slower than the time-out",
       fake::Fault::slow(std::chrono::milliseconds(3000)), true, ""},
  };
  int n = 0;
  for (Case& c : cases) {
    const std::string ref = "dsk-f" + std::to_string(n);
    const std::string txn = "txn_f" + std::to_string(n++);
    insert_sale(*store_.lock(), {.client_ref = ref, .transaction_id = txn});
    cloud_.clear_faults();
    c.fault.times = 1;
    cloud_.add_fault("POST", kReturnRoute, c.fault);
    auto sale = return_sale(store_, quick, "B1", ref, "damaged");
    bool booked = false;
    // Bookings of earlier cases are still in the list, so it is searched for this case's id
    // instead of counted.
    for (const fake::SaleReturn& r : cloud_.sale_returns()) booked |= r.transaction_id == txn;
    EXPECT_EQ(booked, c.booked) << c.what;
    if (c.text == nullptr) {
      ASSERT_TRUE(sale.has_value()) << c.what << ": " << return_error_text(sale.error());
      EXPECT_EQ(sale->return_reason, "damaged") << c.what;
      EXPECT_NE(mark(ref), "- -") << c.what;
    } else {
      ASSERT_FALSE(sale.has_value()) << c.what;
      const std::string text = return_error_text(sale.error());
      // Tests the first character: an empty string means that only the start of the network's text
      // is compared.
      if (*c.text) {
        EXPECT_EQ(text, c.text) << c.what;
      } else {
        EXPECT_TRUE(text.starts_with("can't reach the server: ")) << c.what << ": " << text;
      }
      // Holds for the two lost answers as well: the server has booked the return, but without a
      // success status the till leaves the sale unmarked.
      EXPECT_EQ(mark(ref), "- -") << c.what;
    }
  }
}

TEST_F(Returns, TheStoreIsUnlockedWhileTheServerDecides) {
  // The server's handler uses the store while the request is under way: a
  // return that kept it locked would wait for ever here, and time out.
  cloud_.route("POST", kReturnRoute, [this](const fake::Request&) {
    exec_ok(*store_.lock(), "INSERT INTO meta VALUES ('touched', 'yes')");
    return Reply::json(200, {{"ok", true}});
  });
  EXPECT_TRUE(give_back().starts_with("ok "));
  // Shows that the handler really ran and got the lock, so the success above can't have come about
  // without it.
  EXPECT_EQ(text_of(*store_.lock(), "SELECT value FROM meta WHERE key = 'touched'"), "yes");
}

TEST_F(Returns, ASaleGoneWhenReadBackVanished) {
  cloud_.route("POST", kReturnRoute, [this](const fake::Request&) {
    // The sale disappears between the request and the mark. Marking a missing row still succeeds,
    // so it is the read back afterwards that notices.
    exec_ok(*store_.lock(), "DELETE FROM sales WHERE client_ref = 'dsk-s'");
    return Reply::json(200, {{"ok", true}});
  });
  EXPECT_EQ(give_back(), "The sale vanished.");
}

TEST_F(Returns, AStoreFailureWhileMarkingIsTheStoresText) {
  // The trigger fires only on updates of returned_at, so looking the sale up and sending the
  // request still work and just the mark fails. Its message comes back behind the "local database:
  // " lead.
  exec_ok(*store_.lock(),
          "CREATE TRIGGER fail BEFORE UPDATE OF returned_at ON sales"
          " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  EXPECT_EQ(give_back(), "local database: disk on fire");
  // The server booked it; the till did not mark it, so a later try sends
  // it again (and the server decides).
  EXPECT_EQ(cloud_.sale_returns().size(), 1u);
  EXPECT_EQ(mark(), "- -");
  exec_ok(*store_.lock(), "DROP TRIGGER fail");
  // This is the server's wording, not the till's "This sale was already returned.", which shows
  // that the second try did go out.
  EXPECT_EQ(give_back(), "This sale has already been returned.");
  EXPECT_EQ(cloud_.request_count(), 2u);
}

TEST_F(Returns, ASecondReturnWhileOneIsUnderWayIsRefused) {
  std::promise<void> arrived;
  // Setting a promise twice throws, so only the first request may signal. Without this guard, a
  // second request reaching the server would end in an exception in the handler, not in the count
  // check below.
  std::atomic<bool> seen{false};
  std::promise<void> release;
  // A shared future, so the handler can hold its own copy and more than one call could wait on it.
  std::shared_future<void> released = release.get_future().share();
  cloud_.route("POST", kReturnRoute, [&arrived, &seen, released](const fake::Request&) {
    if (!seen.exchange(true)) arrived.set_value();
    // The limit keeps the handler from waiting for ever if the test stops before it releases.
    released.wait_for(std::chrono::seconds(60));
    return Reply::json(200, {{"ok", true}});
  });
  // The launch policy matters: a deferred call would not start until get(), and the wait below
  // would never end.
  auto first = std::async(std::launch::async, [this] { return give_back(); });
  // Once the request is at the server the first return is certainly under way, so the second try
  // can't win the race.
  arrived.get_future().wait();

  EXPECT_EQ(give_back(), "This sale's return is already on its way.");

  release.set_value();
  EXPECT_TRUE(first.get().starts_with("ok "));
  // The refused try sent nothing.
  EXPECT_EQ(cloud_.request_count(), 1u);
  // Once it is through, the sale is returned and no claim is left.
  EXPECT_EQ(give_back(), "This sale was already returned.");
  EXPECT_TRUE(ReturnClaim::take("B1", "dsk-s").has_value());
}

// A claim is keyed by business and reference together, and take is given no store. The claims that
// are only checked here are temporaries, released at the end of their own statement.
TEST(ReturnClaims, OnePerSaleReleasedWhenItGoes) {
  auto first = ReturnClaim::take("B9", "dsk-claim");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(ReturnClaim::take("B9", "dsk-claim").has_value());
  EXPECT_TRUE(ReturnClaim::take("B8", "dsk-claim").has_value());
  EXPECT_TRUE(ReturnClaim::take("B9", "dsk-claim2").has_value());
  {
    std::optional<ReturnClaim> moved(std::move(*first));
    // The optional still holds an emptied claim, and destroying it must not release the sale: the
    // claim now belongs to `moved`, as the next line checks.
    first.reset();  // the moved-from claim holds nothing
    EXPECT_FALSE(ReturnClaim::take("B9", "dsk-claim").has_value());
  }
  // `moved` went out of scope with the block, and that released the sale.
  EXPECT_TRUE(ReturnClaim::take("B9", "dsk-claim").has_value());
}

}  // namespace
}  // namespace qzt
