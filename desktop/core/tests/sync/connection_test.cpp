// A sync run pays for one connection: its rows and its pull go over the
// client's kept connection, in the clear and over TLS, and a connection that
// the server closes between two rows costs a new one, not a row.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_cloud.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "sync/outbox_rows.h"
#include "sync/run.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::Fault;
using test::queue_sale;
using test::text_of;
using test::writes_received;

// The fake cloud in the clear or over TLS, and a client that trusts it.
struct Cloud {
  // Without TLS the certificate stays empty, and that alone decides the kind of server and whether
  // there is a CA file.
  explicit Cloud(bool tls)
      : certificate(tls ? std::optional(fake::TestCertificate::make()) : std::nullopt),
        server(certificate ? std::make_unique<FakeCloud>(*certificate)
                           : std::make_unique<FakeCloud>()),
        ca(certificate ? std::make_unique<fake::TrustedCertificateFile>(*certificate) : nullptr) {}
  // Each call issues a new token and builds a new client, so a test that counts connections calls
  // it once per run.
  api::ApiClient client() {
    auto made = api::new_api_client(server->base_url(), server->issue_token());
    if (ca) api::trust_test_ca(made, ca->path());
    return made;
  }

  // Declared first because members are initialized in this order and the two below read it.
  std::optional<fake::TestCertificate> certificate;
  std::unique_ptr<FakeCloud> server;
  std::unique_ptr<fake::TrustedCertificateFile> ca;
};

// One text for the whole outbox, such as "dsk-1 synced 1, dsk-2 synced 1", where the number is the
// row's attempts. The inner ORDER BY puts the rows in the order they were queued.
std::string statuses(SharedDb& db) {
  return text_of(*db.lock(),
                 "SELECT group_concat(client_ref || ' ' || status || ' ' || attempts, ', ')"
                 " FROM (SELECT * FROM outbox ORDER BY id)");
}

TEST(SyncConnection, ARunOfSeveralRowsAndItsPullGoOverOneConnection) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "over TLS" : "in the clear");
    Cloud cloud(tls);
    SharedDb db(test::migrated_memory_db());
    // The lock is a temporary that ends with each statement, so it is free again before run_sync
    // gets the database.
    for (const char* ref : {"dsk-1", "dsk-2", "dsk-3", "dsk-4"})
      queue_sale(*db.lock(), {.client_ref = ref});

    SyncRunResult run = run_sync(db, cloud.client(), "biz_1");
    EXPECT_EQ(run.report.push.pushed, 4u);
    EXPECT_TRUE(run.report.pulled) << run.report.error.value_or("");
    EXPECT_EQ(statuses(db), "dsk-1 synced 1, dsk-2 synced 1, dsk-3 synced 1, dsk-4 synced 1");
    // Guards the connection count below: one connection means reuse only when several requests
    // were made, here four sales and at least three more.
    EXPECT_GE(cloud.server->request_count(), 7u) << "four rows and the pull";
    EXPECT_EQ(cloud.server->connection_count(), 1u);
  }
}

TEST(SyncConnection, AConnectionTheServerClosesBetweenRowsCostsANewOneNotARow) {
  struct Case {
    const char* name;
    bool tls;
    bool announced;
  };
  // An announced close tells the client in the answer's header; a silent one leaves it holding a
  // connection that is already gone when the next row is sent.
  const std::vector<Case> cases = {
      {"with Connection: close", false, true},
      {"silently", false, false},
      {"silently, over TLS", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud cloud(c.tls);
    SharedDb db(test::migrated_memory_db());
    for (const char* ref : {"dsk-1", "dsk-2", "dsk-3"}) queue_sale(*db.lock(), {.client_ref = ref});
    Fault closing = Fault::closes_connection(c.announced);
    // Ties the fault to the first sale, so the close falls between dsk-1 and dsk-2 with rows still
    // to send.
    closing.key = "dsk-1";
    cloud.server->add_fault("POST", "/pos/sales", closing);

    SyncRunResult run = run_sync(db, cloud.client(), "biz_1");
    EXPECT_EQ(run.report.push.pushed, 3u);
    EXPECT_EQ(run.report.push.stopped, std::nullopt);
    EXPECT_TRUE(run.report.pulled) << run.report.error.value_or("");
    // One attempt each: the row that met the closed connection is not charged a second one.
    EXPECT_EQ(statuses(db), "dsk-1 synced 1, dsk-2 synced 1, dsk-3 synced 1");
    // The server saw each sale once and in order, so moving to a new connection neither repeated
    // nor skipped a write.
    EXPECT_EQ(writes_received(*cloud.server),
              (std::vector<std::string>{R"(POST /pos/sales dsk-1 {"lines":[]})",
                                        R"(POST /pos/sales dsk-2 {"lines":[]})",
                                        R"(POST /pos/sales dsk-3 {"lines":[]})"}));
    // The first carried dsk-1, the second the other two sales and the pull.
    EXPECT_EQ(cloud.server->connection_count(), 2u);
  }
}

}  // namespace
}  // namespace qzt
