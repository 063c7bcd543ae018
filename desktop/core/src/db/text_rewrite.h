// Rewriting one text column of the rows a select picks, as an owner of a
// table does it for the rows of one business: `select_sql` reads (key, text)
// with ?1 the business and ?2 a LIKE pattern; `update_sql` writes ?1 the new
// text for ?2 the business and ?3 the key. Every picked row is read before
// the first is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

using TextRewrite = std::function<std::string(std::string_view text)>;

DbResult<> rewrite_texts(Db& db, std::string_view select_sql, std::string_view update_sql,
                         std::string_view business_id, std::string_view like_pattern,
                         const TextRewrite& rewrite);

}  // namespace qzt
