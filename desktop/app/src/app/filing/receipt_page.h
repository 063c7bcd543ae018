// A stored sale's receipt page, as printing shows it and filing keeps it:
// the page with the title and file name it is shown and filed under, and the
// copy that a charge files. Used by the charge and by print_sale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "print/receipt.h"
#include "till/records.h"

namespace qzt {

class App;

struct ReceiptPage {
  std::string html;       // receipt_html of the sale
  std::string title;      // "Receipt {number}"
  std::string file_name;  // "Receipt-{number}.html"
};

inline constexpr char kReceiptActivity[] = "receipts";
inline constexpr char kReceiptRoute[] = "/till";

// The page of `sale` with `printed_at` as its date-time line and the
// settings' header and footer, named by its receipt number (else the
// provisional one).
ReceiptPage receipt_page(const Sale& sale, std::string_view business_name,
                         std::string_view printed_at, const std::optional<std::string>& header,
                         const std::optional<std::string>& footer);

// Files the receipt page of a sale just charged in `session` quietly, dated
// by the sale's created_at, when that session's filing settings ask for
// till receipts: under its root and business, in its recent saves, never
// another user's. When the session has ended by then (signed out, or
// another sign-in), nothing is filed and a line is logged; so is a filing
// that fails. The charge never fails for it. Takes the store lock itself, so
// it must not be called while holding it.
void file_receipt_copy(App& app, const CurrentSession& session, const Sale& sale,
                       const Template& texts);

}  // namespace qzt
