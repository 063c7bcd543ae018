// The backup commands and thread on the headless shell: the filing
// fixture's private data and Documents folders, a store with rows of two
// businesses, and the steps that followed each call (command_steps.h).
#pragma once

#include <filesystem>
#include <optional>

#include "db/store.h"
#include "support/command_steps.h"
#include "support/filing_fixture.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"

namespace qzt::testing {

class BackupFixture : public CommandStepsOf<FilingFixture> {
 protected:
  // Signs in with a store holding the rows of "biz-1" and "biz-2".
  void sign_in_with_rows(std::optional<ActiveBusiness> business = test_business()) {
    sign_in(std::move(business));
    add_rows();
  }

  // The same with the store in a file of the data folder and with its
  // snapshot reader, as a signed-in user's store comes.
  void sign_in_with_rows_on_file(std::optional<ActiveBusiness> business = test_business()) {
    constexpr char kKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const std::filesystem::path path = data_dir() / "qzt-user-1.db";
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db.has_value());
    auto reader = open_snapshot_reader(path, kKey);
    ASSERT_TRUE(reader.has_value());
    set_session(state(), CurrentSession("http://127.0.0.1:1/v1",
                                        User{"user-1", "a@example.com", {}, {}},
                                        std::string("token-1"), std::move(business),
                                        SharedDb(std::move(*db), std::move(*reader))));
    add_rows();
  }

  void add_rows() {
    auto session = current_session(state());
    auto db = session->db.lock();
    test::exec_ok(*db, R"sql(
INSERT INTO products (id, business_id, name, price_minor, currency)
VALUES ('p-1', 'biz-1', 'Tea', 2500, 'UGX'), ('q-1', 'biz-2', 'Bread', 900, 'KES');
INSERT INTO customers (id, business_id, name) VALUES ('c-1', 'biz-1', 'Ann');
INSERT INTO api_snapshots VALUES ('biz-1', '/reports', '{"b":1,"a":2}', 't'),
  ('biz-1', '/broken', 'not json', 't'), ('biz-2', '/other', '[]', 't');
)sql");
    test::queue_row(
        *db,
        {.client_ref = "dsk-1", .business_id = "biz-1", .created_at = "2024-05-31T09:00:00.000Z"});
  }

  std::filesystem::path backup_dir() const { return data_dir() / "sql_backups"; }
};

}  // namespace qzt::testing
