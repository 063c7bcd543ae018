// The account and business calls against the fake cloud server, and the
// reading of their records from real answers.
#include "api/account_calls.h"

#include <gtest/gtest.h>

#include "fake_cloud.h"
#include "json/json.h"

namespace qzt::api {
namespace {

using fake::FakeCloud;
using fake::Reply;

// GoogleTest builds a new fixture for each test, so issued tokens, canned replies and recorded
// requests don't carry over from one test to the next. Both helpers make a new client at every
// call, and signed_in also issues a new token, so a test that needs one session across several
// calls keeps the client in a variable.
class AccountCallsTest : public testing::Test {
 protected:
  ApiClient signed_out() { return new_api_client(cloud.base_url(), std::nullopt); }
  ApiClient signed_in() { return new_api_client(cloud.base_url(), cloud.issue_token()); }

  FakeCloud cloud;
};

TEST_F(AccountCallsTest, LoginSendsTheTrimmedEmailAndTheExactPassword) {
  // The email is wrapped in a space, a tab and a no-break space in front and an ideographic space
  // and a newline behind, so a trim that knows only ASCII white space would fail here.
  auto out = login(signed_out(), " \t\u00a0owner@example.com\u3000\n", FakeCloud::kPassword);
  ASSERT_TRUE(out.has_value()) << api_error_text(out.error());
  EXPECT_FALSE(out->access_token.empty());
  EXPECT_EQ(out->user, (User{"usr_7f3a", "owner@example.com", "+256700000001", "Ada Owner"}));
  auto sent = cloud.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/auth/login-email");
  // The body is compared as text, not as parsed JSON: the keys must come in alphabetical order
  // with no white space between them, and the device name must be sent along.
  EXPECT_EQ(sent.body, R"({"device_name":"QZT Desktop","email":"owner@example.com",)"
                       R"("password":"open sesame 42"})");
  // A client built without a token must leave the Authorization header out altogether, and a login
  // carries no idempotency key.
  EXPECT_FALSE(sent.header("Authorization").has_value());
  EXPECT_FALSE(sent.header("Idempotency-Key").has_value());

  // The token works for the next calls.
  auto me = get_me(new_api_client(cloud.base_url(), out->access_token));
  ASSERT_TRUE(me.has_value()) << api_error_text(me.error());
  EXPECT_EQ(me->user.id, "usr_7f3a");

  // Spaces around the password are the password's own.
  cloud.clear_requests();
  // The login must fail here: if the client trimmed the password as it trims the email, the server
  // would get the right one and accept it. The recorded body then shows that both spaces were
  // sent.
  std::string spaced = std::string(" ") + FakeCloud::kPassword + " ";
  auto refused = login(signed_out(), FakeCloud::kEmail, spaced);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ApiError::Kind::Http);
  EXPECT_EQ(refused.error().status, 401);
  // For a refusal over HTTP the user sees the server's own words, with no prefix added.
  EXPECT_EQ(api_error_text(refused.error()), "Incorrect email or password");
  EXPECT_EQ(cloud.requests().at(0).json()["password"], spaced);
}

TEST_F(AccountCallsTest, SessionBusinessesAndSwitching) {
  auto client = signed_in();
  auto me = get_me(client);
  ASSERT_TRUE(me.has_value()) << api_error_text(me.error());
  ASSERT_TRUE(me->active_business.has_value());
  EXPECT_EQ(*me->active_business, (ActiveBusiness{"biz_1",
                                                  "Corner Shop",
                                                  "retail",
                                                  "UG",
                                                  "UGX",
                                                  "Africa/Kampala",
                                                  "owner",
                                                  {"pos", "books"}}));

  auto list = list_businesses(client);
  ASSERT_TRUE(list.has_value()) << api_error_text(list.error());
  EXPECT_EQ(*list, (std::vector<BusinessSummary>{{"biz_1", "Corner Shop", "UGX", "owner"},
                                                 {"biz_2", "Lakeside Bakery", "KES", "manager"}}));
  // The list request is the latest one recorded, so back() is the one to look at; its answer is
  // read as a page although no paging was asked for.
  EXPECT_TRUE(cloud.requests().back().query.empty()) << "no paging parameters";

  auto switched = activate_business(client, "biz_2");
  ASSERT_TRUE(switched.has_value()) << api_error_text(switched.error());
  EXPECT_EQ(cloud.requests().back().body, R"({"business_id":"biz_2"})");
  // The client is the same one as before the switch, with the same token, so the new active
  // business comes from what the server now holds for that session.
  EXPECT_EQ(get_me(client)->active_business->id, "biz_2");

  auto unknown = activate_business(client, "biz_404");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().status, 404);
  EXPECT_EQ(api_error_text(unknown.error()), "Business not found");

  // The stored form of the session reads back as the same session.
  auto stored = json::read<Session>(json::write(*me));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  // The session was read before the switch, so it still holds biz_1 with its two modules. The
  // round trip therefore covers a filled business and a list, not just empty fields.
  EXPECT_EQ(*stored, *me);
}

TEST_F(AccountCallsTest, RevokedOrMissingTokensAreRefusedWith401) {
  std::string token = cloud.issue_token();
  auto client = new_api_client(cloud.base_url(), token);
  // The token has to work first; otherwise the 401 after the revocation would prove nothing about
  // revoking.
  ASSERT_TRUE(get_me(client).has_value());
  cloud.revoke_token(token);
  auto me = get_me(client);
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().kind, ApiError::Kind::Http);
  EXPECT_EQ(me.error().status, 401);
  EXPECT_EQ(api_error_text(me.error()), "Session has been revoked");
  auto list = list_businesses(client);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().status, 401);
  // A missing token gives the same status as a revoked one; the two differ in the server's text,
  // which is why both texts are checked.
  auto anonymous = get_me(signed_out());
  ASSERT_FALSE(anonymous.has_value());
  EXPECT_EQ(anonymous.error().status, 401);
  EXPECT_EQ(api_error_text(anonymous.error()), "Not authenticated");
}

TEST_F(AccountCallsTest, ActivateBusinessTakesAnyAnswer) {
  // The answer's content doesn't matter to activate_business, just its success: no body, a blank
  // body, an object and a bare JSON string must each pass. The session calls differ, as they
  // refuse a blank body or a 204.
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"204", Reply::empty(204)},
      {"blank 200", Reply::text(200, "  ", "application/json")},
      {"object", Reply::json(200, {{"ok", true}})},
      {"text value", Reply::json(200, "done")},
  };
  for (const auto& [name, reply] : cases) {
    // Canned replies are registered by the path without the "/v1" that the base URL adds to the
    // request's target.
    cloud.answer("POST", "/businesses/active", reply);
    auto answer = activate_business(signed_in(), "biz_2");
    EXPECT_TRUE(answer.has_value()) << name << ": " << api_error_text(answer.error());
  }
}

struct ListCase {
  std::string name;
  std::string body;
  std::optional<std::vector<BusinessSummary>> expected;  // none: Unexpected
  // Left empty where the reason's wording isn't pinned down: searching for an empty string finds
  // it at position 0, so the check on the message then passes for whatever text came.
  std::string mentions = {};                             // in the failure's reason
};

TEST_F(AccountCallsTest, BusinessListAnswersAreReadAsAPage) {
  // A record may also arrive as an array of its fields in order. So "[]" is a page with no fields
  // given, and in "[[{...}]]" the inner array is the items. A bare array of businesses fails by
  // the same rule, because its first element, an object, stands where the list of items should be.
  // A missing "items" means an empty list, but a null one is refused, and so is a key given twice.
  const std::vector<ListCase> cases = {
      {"object without items", R"({"total":0,"next":null})", std::vector<BusinessSummary>{}},
      {"empty array", "[]", std::vector<BusinessSummary>{}},
      {"page as array of its fields", R"([[{"id":"b1","name":"One"}]])",
       std::vector<BusinessSummary>{{"b1", "One", std::nullopt, std::nullopt}}},
      {"only id and name", R"({"items":[{"id":"b1","name":"One"}]})",
       std::vector<BusinessSummary>{{"b1", "One", std::nullopt, std::nullopt}}},
      {"unknown keys anywhere",
       R"({"cursor":{"next":[1,{"x":null}]},"items":[{"extra":{"a":[{}]},"id":"b1",)"
       R"("name":"One","base_currency":"UGX","membership_role":null}],"count":1})",
       std::vector<BusinessSummary>{{"b1", "One", "UGX", std::nullopt}}},
      {"bare array of businesses", R"([{"id":"b1","name":"One"}])", std::nullopt},
      {"entry without name", R"({"items":[{"id":"b1","name":"One"},{"id":"b2"}]})", std::nullopt,
       "`name`"},
      {"items null", R"({"items":null})", std::nullopt},
      {"items twice", R"({"items":[],"items":[]})", std::nullopt, "`items`"},
      {"id a number", R"({"items":[{"id":7,"name":"One"}]})", std::nullopt},
      {"null answer", "null", std::nullopt, "struct Page"},
      {"truncated", R"({"items":[{"id":"b1",)", std::nullopt},
  };
  auto client = signed_in();
  for (const auto& c : cases) {
    // The status is 200 throughout, so a failure can come just from reading the body and must be
    // Unexpected, not Http.
    cloud.answer("GET", "/businesses", Reply::text(200, c.body, "application/json"));
    auto list = list_businesses(client);
    if (c.expected) {
      ASSERT_TRUE(list.has_value()) << c.name << ": " << api_error_text(list.error());
      EXPECT_EQ(*list, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(list.has_value()) << c.name;
      EXPECT_EQ(list.error().kind, ApiError::Kind::Unexpected) << c.name;
      EXPECT_NE(list.error().message.find(c.mentions), std::string::npos)
          << c.name << ": " << list.error().message;
    }
  }
}

// Holds a whole reply rather than a body text, because the 204 case needs another status and no
// body.
struct SessionCase {
  std::string name;
  Reply reply;
  std::optional<Session> expected;  // none: Unexpected
  std::string mentions = {};
};

TEST_F(AccountCallsTest, SessionAnswersFollowTheRecordRules) {
  auto text = [](std::string body) {
    return Reply::text(200, std::move(body), "application/json");
  };
  // A user needs nothing but an id; the other three fields read as none when they are absent.
  const User only_id{"u1", std::nullopt, std::nullopt, std::nullopt};
  const ActiveBusiness shop{"b1", "Shop", "retail", "UG", "UGX", "Africa/Kampala", "owner", {}};
  // The closing brace is left off so that a case can end the business itself: "}}" closes it and
  // the answer around it, while the null modules case first adds one more key.
  const std::string shop_json =
      R"({"id":"b1","name":"Shop","business_type":"retail","country_code":"UG",)"
      R"("base_currency":"UGX","timezone":"Africa/Kampala","membership_role":"owner")";
  // Null and absent mean the same for an optional field such as the email or the active business.
  // For the modules they differ: absent gives an empty list, null is an error. A business that is
  // present must be complete, so one without a timezone fails the whole session instead of being
  // dropped. Text after the closing brace is refused too, even though the object before it is
  // valid.
  const std::vector<SessionCase> cases = {
      {"user with only id", text(R"({"user":{"id":"u1"}})"), Session{only_id, std::nullopt}},
      {"null email, null business",
       text(R"({"user":{"id":"u1","email":null},"active_business":null})"),
       Session{only_id, std::nullopt}},
      {"business without modules",
       text(R"({"user":{"id":"u1"},"active_business":)" + shop_json + "}}"),
       Session{only_id, shop}},
      {"user id a number", text(R"({"user":{"id":7}})"), std::nullopt},
      {"modules null",
       text(R"({"user":{"id":"u1"},"active_business":)" + shop_json + R"(,"modules":null}})"),
       std::nullopt},
      {"business without timezone",
       text(R"({"user":{"id":"u1"},"active_business":{"id":"b1","name":"Shop",)"
            R"("business_type":"retail","country_code":"UG","base_currency":"UGX",)"
            R"("membership_role":"owner"}})"),
       std::nullopt, "`timezone`"},
      {"id twice", text(R"({"user":{"id":"u1","id":"u2"}})"), std::nullopt, "`id`"},
      {"no user", text(R"({"active_business":null})"), std::nullopt, "`user`"},
      {"blank 200", text(" \n"), std::nullopt, "struct Session"},
      {"204", Reply::empty(204), std::nullopt, "struct Session"},
      {"a list", text("[]"), std::nullopt},
      {"truncated", text(R"({"user":{"id":"u1")"), std::nullopt},
      {"trailing garbage", text(R"({"user":{"id":"u1"}} x)"), std::nullopt},
  };
  auto client = signed_in();
  for (const auto& c : cases) {
    cloud.answer("GET", "/auth/me", c.reply);
    auto me = get_me(client);
    if (c.expected) {
      ASSERT_TRUE(me.has_value()) << c.name << ": " << api_error_text(me.error());
      EXPECT_EQ(*me, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(me.has_value()) << c.name;
      EXPECT_EQ(me.error().kind, ApiError::Kind::Unexpected) << c.name;
      EXPECT_NE(me.error().message.find(c.mentions), std::string::npos)
          << c.name << ": " << me.error().message;
      // Searching backwards from position 0 can match at the very start alone, so this tests that
      // the shown text begins with the prefix.
      EXPECT_EQ(api_error_text(me.error()).rfind("the server sent something unexpected: ", 0), 0u);
    }
  }
}

TEST_F(AccountCallsTest, BadLoginAnswersAreErrorsNotRetried) {
  // The first four arrive whole with status 200 but lack a usable token or user. The last two
  // break off: one closes without an answer, the other announces 80 body bytes and sends 19.
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"no token", Reply::json(200, {{"user", {{"id", "u1"}}}})},
      {"token null", Reply::json(200, {{"access_token", nullptr}, {"user", {{"id", "u1"}}}})},
      {"no user", Reply::json(200, {{"access_token", "t"}})},
      {"empty", Reply::empty(200)},
      {"hung up", Reply::closed()},
      {"cut short",
       Reply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"access_token\":\"t\"")},
  };
  for (const auto& [name, reply] : cases) {
    // The record is emptied before each login so that the count below is for this case alone.
    cloud.clear_requests();
    cloud.answer("POST", "/auth/login-email", reply);
    // Each login gets a new client, which has no kept connection yet; over a kept one libcurl may
    // send a request again by itself, and the count would no longer be 1.
    auto out = login(signed_out(), FakeCloud::kEmail, FakeCloud::kPassword);
    ASSERT_FALSE(out.has_value()) << name;
    // Either of the other kinds will do, since broken transfers and unreadable answers share this
    // loop; Http would be wrong because no refusal status was received.
    EXPECT_NE(out.error().kind, ApiError::Kind::Http) << name;
    EXPECT_EQ(cloud.request_count(), 1u) << name;
  }
  cloud.answer("POST", "/auth/login-email", Reply::empty(200));
  // The reply is canned, so the credentials don't matter; the reason must name the record that
  // could not be read.
  EXPECT_NE(login(signed_out(), "a", "b").error().message.find("struct LoginOut"),
            std::string::npos);
}

}  // namespace
}  // namespace qzt::api
