/*
 * Checks each command row as it is registered and keeps it for lookup by name. The checks in add()
 * all come before either container changes, so a refused row leaves the set as it was. The map
 * points into the deque, which does not move its elements when it grows at the end; a vector there
 * would leave dangling pointers.
 */
#include "app/command_set.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace qzt {

namespace {

const char* runs_text(Runs runs) {
  switch (runs) {
    case Runs::Main:
      return "main";
    case Runs::Handler:
      return "handler";
    case Runs::Job:
      return "job";
    case Runs::HandlerJob:
      return "handler + job";
  }
  return "?";
}

// Handler and HandlerJob share one entry kind, since the handler itself starts any blocking part
// with run_job.
bool entry_fits(Runs runs, EntryKind kind) {
  switch (runs) {
    case Runs::Main:
      return kind == EntryKind::Main;
    case Runs::Job:
      return kind == EntryKind::Job;
    case Runs::Handler:
    case Runs::HandlerJob:
      return kind == EntryKind::Handler;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> CommandSet::add(CommandRow row) {
  const std::string name(row.name);
  if (name.empty()) return std::unexpected(std::string("a command needs a name"));
  if (row.entry.kind == EntryKind::None) {
    return std::unexpected(fmt::format("command {} has no entry", name));
  }
  if (by_name_.contains(name)) return std::unexpected(fmt::format("command {} twice", name));
  if (!entry_fits(row.runs, row.entry.kind)) {
    return std::unexpected(fmt::format("command {} runs on {} but its entry is another kind", name,
                                       runs_text(row.runs)));
  }
  // decode_arguments reads row.args[I] for each parameter, so a shorter key list would be read
  // past its end.
  if (row.entry.arity != row.args.size()) {
    return std::unexpected(fmt::format("command {} names {} arguments, its function takes {}", name,
                                       row.args.size(), row.entry.arity));
  }
  for (const auto& a : row.after) {
    if (a.by_job && row.runs != Runs::Job) {
      return std::unexpected(fmt::format("command {} has job steps but no job", name));
    }
    if (a.by_job && a.even_on_failure) {
      return std::unexpected(fmt::format("command {} has a job step for failures", name));
    }
  }
  // An on_main entry only decodes and answers, so guards or steps on such a row would have no
  // effect.
  if (row.runs == Runs::Main && (!row.after.empty() || row.needs != Needs::Nothing)) {
    return std::unexpected(
        fmt::format("command {} on the main thread takes no guards or steps", name));
  }
  rows_.push_back(std::move(row));
  // The pointer must be to the stored row, so this follows the push.
  by_name_.emplace(name, &rows_.back());
  return {};
}

void CommandSet::add_all(const std::vector<CommandRow>& rows) {
  for (const auto& row : rows) {
    if (auto added = add(row); !added) {
      std::fprintf(stderr, "command table: %s\n", added.error().c_str());
      std::abort();
    }
  }
}

const CommandRow* CommandSet::find(std::string_view name) const {
  // The map's default hash takes only a std::string, hence the temporary.
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : it->second;
}

std::vector<std::string> CommandSet::names() const {
  std::vector<std::string> out;
  // Walks the deque to give registration order, which the map does not keep.
  for (const auto& row : rows_) out.emplace_back(row.name);
  return out;
}

}  // namespace qzt
