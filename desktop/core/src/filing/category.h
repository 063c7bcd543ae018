// The twelve document categories in their fixed order, and how a document
// is placed in one: by an explicit category key, else by words and name
// prefixes in its suggested name and title, else by the interface route it
// came from; `documents` takes what nothing places.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "filing/settings.h"

namespace qzt {

enum class DocCategory {
  receipts,
  invoices,
  reports,
  transactions,
  shifts,
  customers,
  suppliers,
  products,
  payroll,
  tax,
  screenshots,
  documents,
};

// Every category in table order: the order of folder lists and of folder
// creation.
inline constexpr std::array<DocCategory, 12> kDocCategories = {
    DocCategory::receipts,     DocCategory::invoices,    DocCategory::reports,
    DocCategory::transactions, DocCategory::shifts,      DocCategory::customers,
    DocCategory::suppliers,    DocCategory::products,    DocCategory::payroll,
    DocCategory::tax,          DocCategory::screenshots, DocCategory::documents};

// The lower-case ASCII key ("receipts"): also the `activity` of a
// SavedEntry and the key of a custom folder name.
std::string_view category_key(DocCategory category);
// "Receipts", "Reports & Statements", ...
std::string_view category_default_folder(DocCategory category);
std::string_view category_description(DocCategory category);

// The category whose key the text names, after trimming white space and
// lower-casing ASCII letters; none for anything else.
std::optional<DocCategory> parse_category(std::string_view text);

// The folder name of the category under the settings: its custom name
// (looked up by the exact key) when that sanitizes to something, else the
// default name. Never empty.
std::string category_folder_name(const FilingSettings& settings, DocCategory category);

// The category of a document. An activity naming a category decides alone;
// otherwise the first matching rule over the ASCII-lower-cased suggested
// name and title (and their join with one space) wins, then the route.
DocCategory classify_document(const std::optional<std::string>& activity,
                              const std::optional<std::string>& route,
                              const std::optional<std::string>& suggested_name,
                              const std::optional<std::string>& title);

}  // namespace qzt
