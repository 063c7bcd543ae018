// The shared transport's pure parts: the text of a libcurl failure.
#include "http/transport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qzt::http {
namespace {

TEST(TransportErrorText, TimeOutsComeBeforeConnectFailures) {
  struct Case {
    CURLcode code;
    int os_errno;
    std::string detail;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {CURLE_OPERATION_TIMEDOUT, 0, "Connection timed out after 8001 milliseconds",
       "it took too long to answer"},
      {CURLE_OPERATION_TIMEDOUT, ETIMEDOUT, "", "it took too long to answer"},
      // A connect that the operating system gave up on is a time-out first.
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, "Failed to connect: Connection timed out",
       "it took too long to answer"},
      {CURLE_RECV_ERROR, ETIMEDOUT, "Recv failure: Connection timed out",
       "it took too long to answer"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect: Connection refused",
       "no connection"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "", "no connection"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: cloud.example",
       "the server's name was not found"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, "", "no connection"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: self-signed certificate",
       "SSL certificate problem: self-signed certificate"},
      {CURLE_GOT_NOTHING, 0, "", curl_easy_strerror(CURLE_GOT_NOTHING)},
      {CURLE_PARTIAL_FILE, 0, "transfer closed with 5 bytes remaining to read",
       "transfer closed with 5 bytes remaining to read"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transport_error_text({c.code, c.os_errno, c.detail}), c.expected)
        << curl_easy_strerror(c.code) << " errno " << c.os_errno;
  }
}

}  // namespace
}  // namespace qzt::http
