// The dispatcher: finds a call's command by its exact name and hands the
// call to the command's entry. Calls are taken in the order the shell
// delivers them; answers go back in the order the commands finish.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command.h"
#include "app/platform/shell.h"

namespace qzt {

class App;

// The registered commands. Rows are kept for the life of the set, so the
// runtime's tasks may refer to them.
class CommandSet {
 public:
  // Registers a row; refuses one without an entry, one whose entry does not
  // fit its row (argument count, where it runs, job-side steps outside a
  // job) and a name already taken.
  std::expected<void, std::string> add(CommandRow row);
  // Registers every built row of a table; a row that does not fit is a
  // programming error and ends the process with its reason.
  void add_all(const std::vector<CommandRow>& rows);

  // Byte-for-byte lookup.
  const CommandRow* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::deque<CommandRow> rows_;
  std::unordered_map<std::string, const CommandRow*> by_name_;
};

// The shell's invoke handler: plug-in commands ("plugin:...") go to the
// plug-ins' gate; false (not taken) for an unknown name; otherwise the call
// is answered through `reply`, now or later.
bool invoke_handler(App& app, const platform::Call& call, platform::Reply& reply);

}  // namespace qzt
