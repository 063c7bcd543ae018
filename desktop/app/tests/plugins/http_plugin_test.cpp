// The HTTP plug-in end to end against the fake cloud server: the request as
// the page gives it, the answer's form, and refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"
#include "plugin_fixture.h"
#include "text/base64.h"

namespace qzt {
namespace {

using fake::Reply;

// Sends the plug-in's fetch command through the headless application to a fake cloud server and
// reads the answers. fetch wraps a JSON object of arguments into one call, and the fixture starts
// the application on the first one. One test looks at what the server received and what came back;
// the other checks the refusal texts and then the server's request count.
class HttpPlugin : public testing::PluginFixture {
 protected:
  Answer fetch(nlohmann::json args) { return call("plugin:http|fetch", args.dump()); }
  fake::FakeCloud cloud_;
};

TEST_F(HttpPlugin, TheRequestAndTheAnswer) {
  // The handler echoes the body's size and two headers, so the answer shows what really arrived at
  // the server.
  cloud_.route_site("POST", "/upload", [](const fake::Request& r) {
    Reply reply = Reply::text(201, "got " + std::to_string(r.body.size()) + " " +
                                       r.header("X-Shop").value_or("-") + " " +
                                       r.header("User-Agent").value_or("-"));
    reply.headers.emplace_back("X-Answer", "yes");
    return reply;
  });
  // The explicit length keeps the leading zero byte, which would otherwise end the text at once.
  // Such bytes show why the body travels as base64.
  const std::string bytes("\x00\xff\x10", 3);
  for (const nlohmann::json& headers :
       {nlohmann::json{{"X-Shop", "7"}}, nlohmann::json::array({{"X-Shop", "7"}})}) {
    Answer answer = fetch({{"method", "POST"},
                           {"url", cloud_.site_url("/upload")},
                           {"headers", headers},
                           {"body", base64_encode(bytes)}});
    ASSERT_TRUE(answer.ok) << answer.text;
    auto value = nlohmann::json::parse(answer.text);
    EXPECT_EQ(value["status"], 201);
    EXPECT_EQ(value["url"], cloud_.site_url("/upload"));
    EXPECT_EQ(base64_decode(value["body"].get<std::string>()), "got 3 7 QZT-Desktop/2.0.6");
    // The answer's headers are a list of pairs, and others may stand beside the one looked for.
    EXPECT_TRUE(std::find(value["headers"].begin(), value["headers"].end(),
                          nlohmann::json::array({"X-Answer", "yes"})) != value["headers"].end())
        << value["headers"];
  }
  // No method: GET; a 404 is an answer.
  Answer missing = fetch({{"url", cloud_.site_url("/nothing")}});
  // ok tells only that an answer came; the HTTP status lies inside it.
  ASSERT_TRUE(missing.ok);
  EXPECT_EQ(nlohmann::json::parse(missing.text)["status"], 404);
}

TEST_F(HttpPlugin, RefusalsAndArgumentErrors) {
  // The first host merely begins with api.quorvel.example, so a prefix match against that name
  // would let it through.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"url", "https://api.quorvel.example.evil/v1"}},
       "HTTP request refused: requests may not go to https://api.quorvel.example.evil:443"},
      {{{"url", "http://quorvel.example/"}},
       "HTTP request refused: plain http is allowed only to this computer (localhost)"},
      {{{"url", "https://user:pw@quorvel.example/"}},
       "HTTP request refused: an address may not carry a user name or password"},
      {{{"url", "file:///etc/passwd"}},
       "HTTP request refused: only http and https addresses are allowed"},
      {{{"url", cloud_.site_url("/x")}, {"body", "not base64!"}},
       "invalid argument `body` of command `plugin:http|fetch`: expected base64"},
      {{{"url", cloud_.site_url("/x")}, {"headers", {{"X-A", 1}}}},
       "invalid argument `headers` of command `plugin:http|fetch`: expected an object of texts "
       "or a list of [name, value] texts"},
      {{{"url", cloud_.site_url("/x")}, {"headers", {{"Host", "evil.example"}}}},
       "HTTP request refused: the header Host is set by the client itself"},
  };
  for (const auto& [args, text] : cases) {
    Answer answer = fetch(args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.text, text) << args;
  }
  // The last three cases name the fake server itself, so a count of zero shows that they fail
  // before anything is sent.
  EXPECT_EQ(cloud_.request_count(), 0u);
}

}  // namespace
}  // namespace qzt
