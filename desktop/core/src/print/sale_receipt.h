// The receipt of a sale stored on this till: what both layouts read of the
// sale (the number, the account rule and the fiscal block's keys) and its
// header and footer. The rows of the paper and of the page are made in
// print/receipt_rows.h, the paper's document in print/receipt.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "print/receipt_records.h"
#include "print/settings.h"
#include "till/records.h"

namespace qzt {

// receipt_no when the sale has one (an empty one counts), else provisional_no.
std::string_view receipt_number(const Sale& sale);
std::string_view receipt_number(const Sale&& sale) = delete;

// The account paid into begins with kOnAccountLabel, "On account" (exact case).
bool is_on_account(const Sale& sale);

// The stored fiscal block's string keys, as they are (each layout decides
// what a blank one means): fiscal_number, antifake_code, status, and qr from
// qr_code. None without a fiscal value; a value that is no object gives a
// block with every key absent.
std::optional<Fiscal> sale_fiscal(const Sale& sale);

// The settings' header and footer; an on-account sale's footer is
// "NOT PAID - ON ACCOUNT. " followed by the settings' footer.
Template receipt_template_for_sale(const Sale& sale, const PrinterSettings& settings);

}  // namespace qzt
