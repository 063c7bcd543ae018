// The file-name part of a business in every backup file name.
#pragma once

#include <string>

#include "backup/info.h"

namespace qzt {

// The business name when it is present and not blank (used untrimmed), else
// the business id when present, else "workspace"; made safe with
// sanitize_file_name, ASCII letters lower-cased, every other character but
// an ASCII digit turned into "-", runs of "-" joined and none left at either
// end; "workspace" when nothing is left, else the first 48 characters.
std::string backup_slug(const BackupInfo& info);

}  // namespace qzt
