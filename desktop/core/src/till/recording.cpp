#include "till/recording.h"

#include "catalog/mirror_writes.h"
#include "json/json_text.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "till/provisional_no.h"
#include "till/sale_rows.h"
#include "uuid.h"

namespace qzt {

namespace {

struct Rows {
  const std::string& client_ref;
  const std::string& payload;
  const std::string& lines_json;
};

// The transaction; answers the provisional number it drew.
DbResult<std::string> write_rows(Db& db, std::string_view business_id, const PricedTicket& ticket,
                                 std::string_view now, const Rows& rows) {
  auto tx = Transaction::write(db);
  if (!tx) return std::unexpected(tx.error());
  auto number = next_provisional_no(db, business_id);
  if (!number) return number;

  if (auto queued = insert_outbox_row(
          db, {rows.client_ref, business_id, outbox_kind::kPosSale, kSalesPath, rows.payload, now});
      !queued) {
    return std::unexpected(queued.error());
  }

  SaleRow sale;
  sale.client_ref = rows.client_ref;
  sale.business_id = business_id;
  sale.provisional_no = *number;
  sale.money_location_id = ticket.tender.id;
  sale.money_location_label = ticket.label;
  sale.customer_name = ticket.customer_name;
  sale.currency = ticket.currency;
  sale.total_minor = ticket.total;
  sale.tendered_minor = ticket.tendered;
  sale.lines_json = rows.lines_json;
  sale.created_at = now;
  sale.rounding_minor = ticket.rounding;
  if (auto inserted = insert_sale_row(db, sale); !inserted) {
    return std::unexpected(inserted.error());
  }

  // Each sold line lowers its product's stock once (the charge sells at least
  // 1); two lines of one product with other prices or notes lower it twice.
  for (const SaleLine& line : ticket.lines) {
    if (auto ran = lower_tracked_stock(db, business_id, line.product_id, line.qty); !ran) {
      return std::unexpected(ran.error());
    }
  }

  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return number;
}

}  // namespace

nlohmann::json payload_line(const SaleLine& line) {
  nlohmann::json out = {{"product_id", line.product_id}, {"qty", line.qty}};
  if (line.note) out["line_note"] = *line.note;
  if (line.original_unit_price_minor) out["unit_price_minor"] = line.unit_price_minor;
  return out;
}

std::string pos_sale_payload(const PricedTicket& ticket, std::string_view client_ref,
                             std::string_view now) {
  nlohmann::json lines = nlohmann::json::array();
  for (const SaleLine& line : ticket.lines) lines.push_back(payload_line(line));
  nlohmann::json payload = {
      {"client_ref", client_ref},
      {"customer_id", ticket.customer_id ? nlohmann::json(*ticket.customer_id) : nullptr},
      {"customer_name", ticket.customer_name ? nlohmann::json(*ticket.customer_name) : nullptr},
      {"lines", std::move(lines)},
      {"money_location_id",
       ticket.payments ? ticket.payments->front().money_location_id : ticket.tender.id},
      {"occurred_at", now},
  };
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
  const std::string client_ref = new_client_ref();
  const std::string payload = pos_sale_payload(ticket, client_ref, now);
  const std::string lines_json = sale_lines_json(ticket.lines);
  auto number = write_rows(db, business_id, ticket, now, Rows{client_ref, payload, lines_json});
  if (!number) return std::unexpected(TillError{till_error::Store{std::move(number.error())}});

  Sale sale;
  sale.client_ref = client_ref;
  sale.provisional_no = std::move(*number);
  sale.status = outbox_status::kQueued;
  sale.money_location_id = ticket.tender.id;
  sale.money_location_label = ticket.label;
  sale.customer_name = ticket.customer_name;
  sale.currency = ticket.currency;
  sale.total_minor = ticket.total;
  sale.tendered_minor = ticket.tendered;
  sale.change_minor = ticket.change;
  sale.lines = ticket.lines;
  sale.created_at = std::string(now);
  sale.rounding_minor = ticket.rounding;
  return sale;
}

}  // namespace qzt
