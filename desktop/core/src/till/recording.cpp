/*
 * Records a priced ticket as a sale row, a queued outbox row and lowered stock. record_sale first
 * makes the client reference, the sale row and the payload text without touching the store;
 * write_rows then does all the writing in one transaction that commits last, so a failure on the
 * way leaves nothing behind. The client reference ties the two rows together, and both are built
 * with the same time stamp.
 */
#include "till/recording.h"

#include "catalog/mirror_writes.h"
#include "json/json_text.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "till/provisional_no.h"
#include "till/sale_rows.h"
#include "till/sales.h"
#include "uuid.h"

namespace qzt {

namespace {

// The sale's row as the charge stores it, before its provisional number.
SaleRow sale_row(std::string_view business_id, const PricedTicket& ticket, std::string client_ref,
                 std::string_view now) {
  SaleRow row;
  row.client_ref = std::move(client_ref);
  row.business_id = business_id;
  row.money_location_id = ticket.tender.id;
  row.money_location_label = ticket.label;
  row.customer_name = ticket.customer_name;
  row.currency = ticket.currency;
  // This is the total before cash rounding; the amount due is this plus rounding_minor, so a
  // reader of the row needs both.
  row.total_minor = ticket.total;
  row.tendered_minor = ticket.tendered;
  row.lines_json = sale_lines_json(ticket.lines);
  row.created_at = now;
  row.rounding_minor = ticket.rounding;
  return row;
}

// The transaction: the business's next provisional number goes into `sale`.
DbResult<> write_rows(Db& db, const PricedTicket& ticket, const OutboxRow& queued, SaleRow& sale) {
  // The write transaction opens before the counter is read, so two connections cannot draw the
  // same number. Each early return below leaves without a commit, which also undoes the drawn
  // number.
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  auto number = next_provisional_no(db, sale.business_id);
  if (!number) return std::unexpected(number.error());
  sale.provisional_no = std::move(*number);

  if (auto inserted = insert_outbox_row(db, queued); !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto inserted = insert_sale_row(db, sale); !inserted) {
    return std::unexpected(inserted.error());
  }

  // Each sold line lowers its product's stock once (the charge sells at least
  // 1); two lines of one product with other prices or notes lower it twice.
  for (const SaleLine& line : ticket.lines) {
    if (auto ran = lower_tracked_stock(db, sale.business_id, line.product_id, line.qty); !ran) {
      return std::unexpected(ran.error());
    }
  }
  return tx->commit();
}

}  // namespace

nlohmann::json payload_line(const SaleLine& line) {
  nlohmann::json out = {{"product_id", line.product_id}, {"qty", line.qty}};
  if (line.note) out["line_note"] = *line.note;
  // The test is on one price field and the value sent is the other: a line with an original price
  // of 500 and a unit price of 400 sends 400, and a line without an original price sends none.
  if (line.original_unit_price_minor) out["unit_price_minor"] = line.unit_price_minor;
  return out;
}

std::string pos_sale_payload(const PricedTicket& ticket, std::string_view client_ref,
                             std::string_view now) {
  nlohmann::json lines = nlohmann::json::array();
  for (const SaleLine& line : ticket.lines) lines.push_back(payload_line(line));
  // In a split the top-level account is that of the first leg, while the sale row keeps the
  // tender's. Taking the first leg relies on pricing, which lets no split through with fewer than
  // 2 legs.
  nlohmann::json payload = {
      {"client_ref", client_ref},
      {"customer_id", ticket.customer_id ? nlohmann::json(*ticket.customer_id) : nullptr},
      {"customer_name", ticket.customer_name ? nlohmann::json(*ticket.customer_name) : nullptr},
      {"lines", std::move(lines)},
      {"money_location_id",
       ticket.payments ? ticket.payments->front().money_location_id : ticket.tender.id},
      {"occurred_at", now},
  };
  // The customer keys above are null when there is no value, but these keys are left out when they
  // do not apply. The pending money list relies on that: without a payments key it counts the sale
  // as one amount.
  if (ticket.on_account) payload["on_account"] = true;
  if (ticket.payment_ref) payload["payment_ref"] = *ticket.payment_ref;
  if (ticket.payments) {
    nlohmann::json legs = nlohmann::json::array();
    for (const PaymentLeg& leg : *ticket.payments) {
      legs.push_back(
          {{"amount_minor", leg.amount_minor}, {"money_location_id", leg.money_location_id}});
    }
    payload["payments"] = std::move(legs);
  }
  return json_text(payload);
}

std::expected<Sale, TillError> record_sale(Db& db, std::string_view business_id,
                                           const PricedTicket& ticket, std::string_view now) {
  // Each call makes a new client reference, so recording the same ticket twice gives two sales.
  SaleRow sale = sale_row(business_id, ticket, new_client_ref(), now);
  const std::string payload = pos_sale_payload(ticket, sale.client_ref, now);
  const OutboxRow queued = new_outbox_row(
      {sale.client_ref, business_id, outbox_kind::kPosSale, kSalesPath, payload, now});
  if (auto written = write_rows(db, ticket, queued, sale); !written) {
    return std::unexpected(TillError{till_error::Store{std::move(written.error())}});
  }
  // The answer is the rows just written, read as every reader reads them.
  sale.status = queued.status;
  sale.error = queued.error;
  // write_rows has put the provisional number into `sale` by now, so the answer carries it.
  return sale_of_row(std::move(sale), queued.payload_json);
}

}  // namespace qzt
