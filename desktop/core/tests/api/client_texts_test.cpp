// The API client's pure parts: refusal messages, URL confinement, the
// installation id and the identity.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "api/client.h"

namespace qzt::api {
namespace {

struct MessageCase {
  std::string name;
  std::string body;
  uint16_t status;
  std::string expected;
};

TEST(HttpErrorMessage, FollowsTheBodyForm) {
  const std::string html = "<html><body>" + std::string(2048, 'x') + "</body></html>";
  const std::string exactly_300 = " " + std::string(298, 'a') + " ";
  const std::string just_301 = "  " + std::string(297, 'b') + "  ";
  ASSERT_EQ(exactly_300.size(), 300u);
  ASSERT_EQ(just_301.size(), 301u);
  const std::vector<MessageCase> cases = {
      {"plain text", "Bad Gateway", 502, "Bad Gateway"},
      {"plain text trimmed", " \tBad Gateway\r\n", 502, "Bad Gateway"},
      {"unicode white space trimmed", "\u00a0Service down\u3000", 503, "Service down"},
      {"html page", html, 500, "The server said no (HTTP 500)."},
      {"300 bytes used", exactly_300, 500, std::string(298, 'a')},
      {"301 bytes not used", just_301, 500, "The server said no (HTTP 500)."},
      {"empty", "", 503, "The server said no (HTTP 503)."},
      {"blank", " \n\t ", 503, "The server said no (HTTP 503)."},
      {"ill-formed utf-8 replaced", "caf\xE9 closed", 503, "caf\uFFFD closed"},
      {"detail text", R"({"detail":"Email already used"})", 409, "Email already used"},
      {"detail text kept as is", R"({"detail":"  spaced  "})", 409, "  spaced  "},
      {"empty detail text", R"({"detail":""})", 400, ""},
      {"detail list",
       R"({"detail":[{"msg":"Value error, Name is required"},{"msg":"Price too low"}]})", 422,
       "Name is required; Price too low"},
      {"detail list with no messages", R"({"detail":[{"loc":["body"]},{"msg":7},"x"]})", 422,
       "The server said no (HTTP 422)."},
      {"empty detail list", R"({"detail":[]})", 400, "The server said no (HTTP 400)."},
      {"detail number", R"({"detail":5})", 400, "The server said no (HTTP 400)."},
      {"detail object", R"({"detail":{"msg":"x"}})", 400, "The server said no (HTTP 400)."},
      {"no detail", R"({"error":"nope"})", 400, "The server said no (HTTP 400)."},
      {"json string", R"("just a string")", 400, "The server said no (HTTP 400)."},
      {"json list", R"([{"detail":"x"}])", 400, "The server said no (HTTP 400)."},
      {"json number", "404", 404, "The server said no (HTTP 404)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_error_message(c.body, c.status), c.expected) << c.name;
  }
}

TEST(DetailMessages, TakesTextMessagesAndDropsLeadingValueErrors) {
  auto list = nlohmann::json::parse(R"([
    {"msg": "Value error, Value error, twice"},
    {"msg": "value error, lower case kept"},
    {"msg": "Value error,no space kept"},
    {"msg": "A Value error, inside kept"},
    {"msg": null}, {"loc": ["body"]}, "text", 5,
    {"msg": "Value error, "},
    {"msg": "last", "type": "x"}
  ])");
  EXPECT_EQ(detail_messages(list),
            (std::vector<std::string>{"twice", "value error, lower case kept",
                                      "Value error,no space kept", "A Value error, inside kept", "",
                                      "last"}));
  EXPECT_TRUE(detail_messages(nlohmann::json::array()).empty());
}

TEST(ApiErrorText, ShowsEachKind) {
  EXPECT_EQ(api_error_text(ApiError::network("no connection")),
            "can't reach the server: no connection");
  EXPECT_EQ(api_error_text(ApiError::http("Bad Gateway", 502)), "Bad Gateway");
  EXPECT_EQ(api_error_text(ApiError::http("", 400)), "");
  EXPECT_EQ(api_error_text(ApiError::unexpected("missing field `id`")),
            "the server sent something unexpected: missing field `id`");
  EXPECT_EQ(ApiError::http("x", 401).status, 401);
}

TEST(ConfinedUrl, AppendsThePathToTheBaseUrl) {
  EXPECT_EQ(confined_url("http://127.0.0.1:8080/v1", "/auth/me").value(),
            "http://127.0.0.1:8080/v1/auth/me");
  EXPECT_EQ(confined_url("https://cloud.example/api", "/auth/me").value(),
            "https://cloud.example/api/auth/me");
  EXPECT_EQ(confined_url("https://cloud.example", "/pos/sales?limit=5").value(),
            "https://cloud.example/pos/sales?limit=5");
}

TEST(ConfinedUrl, RefusesPathsThatCouldLeaveTheServer) {
  struct Case {
    std::string base;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://cloud.example", "@evil.example/x"},  // user info: host becomes evil.example
      {"https://cloud.example", ".evil.example/x"},  // host becomes cloud.example.evil.example
      {"https://cloud.example", ":8443/x"},          // another port
      {"https://cloud.example/v1", "auth/me"},
      {"https://cloud.example/v1", ""},
      {"https://cloud.example/v1", "/auth/me x"},
      {"https://cloud.example/v1", "/auth\tme"},
      {"https://cloud.example/v1", "/auth/me\r\nX-Evil: 1"},
      {"https://cloud.example/v1", std::string("/auth\0me", 8)},
      {"https://cloud.example/v1", "/auth\x7fme"},
      {"https://cloud.example/v1", "/auth\u00a0me"},  // no-break space
      {"https://cloud.example/v1", "/auth\u2028me"},  // line separator
      {"https://cloud.example/v1", "/auth\u0085me"},  // C1 control
      {"https://cloud.example/v1", "/auth\xffme"},    // not UTF-8
      // The path begins with "/", but the base URL names no host, so the
      // joined URL would: its host is not the base URL's.
      {"http:/", "/evil.example/x"},
      {"not a url", "/auth/me"},
  };
  for (const auto& c : cases) {
    auto url = confined_url(c.base, c.path);
    EXPECT_FALSE(url.has_value()) << c.base << " + " << c.path << " gave " << url.value_or("");
  }
}

TEST(NewApiClient, RemovesEveryTrailingSlashAndKeepsTheFixedTimeOuts) {
  EXPECT_EQ(new_api_client("https://cloud.example/v1//", std::nullopt).base_url(),
            "https://cloud.example/v1");
  EXPECT_EQ(new_api_client("https://cloud.example/", std::nullopt).base_url(),
            "https://cloud.example");
  auto client = new_api_client("https://cloud.example/v1", "tok");
  EXPECT_EQ(client.token(), "tok");
  EXPECT_EQ(client.timeouts().connect, std::chrono::seconds(8));
  EXPECT_EQ(client.timeouts().whole, std::chrono::seconds(30));
}

TEST(Platform, NamesTheBuildTarget) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_string(), "linux-x86_64");
#else
  GTEST_SKIP() << "built for another target";
#endif
}

TEST(ClientIdentity, IsFilledOnce) {
  ClientIdentity identity;
  EXPECT_EQ(identity.get(), nullptr);
  EXPECT_TRUE(identity.set("2.0.6", "install-1234"));
  EXPECT_FALSE(identity.set("9.9.9", "other-5678"));
  ASSERT_NE(identity.get(), nullptr);
  EXPECT_EQ(identity.get()->version, "2.0.6");
  EXPECT_EQ(identity.get()->install_id, "install-1234");
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzt-api-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool is_uuid_v4(const std::string& id) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, pattern);
}

TEST(InstallId, ReusesAValidIdAndReplacesAnythingElse) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> kept;     // none: a new id is made and written
  };
  const std::vector<Case> cases = {
      {"with line end", "abc-1234\n", "abc-1234"},
      {"white space around", " \t9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab\r\n",
       "9f1c2d3e-aaaa-4bbb-8ccc-0123456789ab"},
      {"eight bytes", "ABCD-123", "ABCD-123"},
      {"seven bytes", "abc1234", std::nullopt},
      {"space inside", "abc 12345", std::nullopt},
      {"other character", "abc_12345", std::nullopt},
      {"non-ascii letter", "abc\u00e912345", std::nullopt},
      {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "install-id";
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    std::string id = load_install_id(dir.path());
    if (c.kept) {
      EXPECT_EQ(id, *c.kept) << c.name;
      EXPECT_EQ(read_file(file), *c.content) << c.name << ": nothing is written";
    } else {
      EXPECT_TRUE(is_uuid_v4(id)) << c.name << ": " << id;
      EXPECT_EQ(read_file(file), id) << c.name << ": the id alone, no line end";
      EXPECT_EQ(load_install_id(dir.path()), id) << c.name << ": reused at the next start";
    }
  }
}

// A link in the file's place, to a file outside the folder that holds no
// valid id: the new id replaces the link; the file outside keeps its bytes
// and its mode.
TEST(InstallId, ALinkInItsPlaceIsReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    void (*link)(const std::filesystem::path& target, const std::filesystem::path& link);
  } cases[] = {
      {"symbolic link",
       [](const auto& target, const auto& link) { std::filesystem::create_symlink(target, link); }},
      {"hard link", [](const auto& target,
                       const auto& link) { std::filesystem::create_hard_link(target, link); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside, data;
    const auto target = outside.path() / "notes.txt";
    std::ofstream(target, std::ios::binary) << "not an id";
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    const auto file = data.path() / "install-id";
    c.link(target, file);

    std::string id = load_install_id(data.path());
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    EXPECT_EQ(read_file(target), "not an id");
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(std::filesystem::hard_link_count(file), 1u);
    EXPECT_EQ(read_file(file), id);
  }
}

TEST(InstallId, CreatesTheMissingFolderOwnerOnly) {
  TempDir dir;
  auto data_dir = dir.path() / "a" / "b";
  std::string id = load_install_id(data_dir);
  EXPECT_TRUE(is_uuid_v4(id));
  EXPECT_EQ(read_file(data_dir / "install-id"), id);
  auto perms = std::filesystem::status(data_dir).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  auto file_perms = std::filesystem::status(data_dir / "install-id").permissions();
  EXPECT_EQ(file_perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(InstallId, AReplacedFileBecomesOwnerOnly) {
  TempDir dir;
  auto file = dir.path() / "install-id";
  std::ofstream(file, std::ios::binary) << "bad";
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  std::string id = load_install_id(dir.path());
  EXPECT_EQ(read_file(file), id);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(InstallId, AFolderThatCannotBeMadeStillGivesAnId) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
  auto data_dir = dir.path() / "blocker" / "data";
  std::string first = load_install_id(data_dir);
  std::string second = load_install_id(data_dir);
  EXPECT_TRUE(is_uuid_v4(first));
  EXPECT_TRUE(is_uuid_v4(second));
  EXPECT_NE(first, second) << "nothing could be kept, so each start makes another";
}

}  // namespace
}  // namespace qzt::api
