// The registered commands: the rows of the command table and of the
// plug-ins, checked once as they are added and found by their exact name,
// and what their step EmitSession does.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/command.h"

namespace qzt {

// The registered commands. Rows are kept for the life of the set, so the
// runtime's tasks may refer to them.
class CommandSet {
 public:
  // Registers a row; refuses one without an entry, one whose entry does not
  // fit its row (argument count, where it runs, job-side steps outside a
  // job) and a name already taken.
  std::expected<void, std::string> add(CommandRow row);
  // Registers every row of a table; a row that does not fit is a
  // programming error and ends the process with its reason.
  void add_all(const std::vector<CommandRow>& rows);

  // Byte-for-byte lookup.
  const CommandRow* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // What the step EmitSession does: set by the session room
  // (register_session_step) with the table, before any command runs. None
  // set, the step sends nothing.
  void set_emit_session(StepAction emit) { emit_session_ = emit; }
  StepAction emit_session() const { return emit_session_; }

 private:
  std::deque<CommandRow> rows_;
  std::unordered_map<std::string, const CommandRow*> by_name_;
  StepAction emit_session_ = nullptr;
};

}  // namespace qzt
