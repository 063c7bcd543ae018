// The dialog plug-in, answered when the user closes the dialog; the main
// loop goes on meanwhile:
//   plugin:dialog|message {message, title, kind}  -> null (OK)
//   plugin:dialog|ask     {message, title, kind}  -> true for Yes, false for No
//   plugin:dialog|confirm {message, title, kind}  -> true for OK, false for Cancel
//   plugin:dialog|open    {title, defaultPath, directory, multiple, filters}
//                         -> a path, a list of paths (multiple) or null
//   plugin:dialog|save    {title, defaultPath, filters} -> a path or null
// `kind` is "info" (the default), "warning" or "error"; `filters` a list of
// {name, extensions}. A dialog whose window closes answers as cancelled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "json/json.h"

namespace qzt::plugins {

struct FilterArg {
  std::string name;
  std::vector<std::string> extensions;
};

constexpr auto json_record(json::of<FilterArg>) {
  return json::record("FileFilter", json::field("name", &FilterArg::name),
                      json::field("extensions", &FilterArg::extensions));
}

void dialog_message(HandlerCall call, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind);
void dialog_ask(HandlerCall call, std::string message, std::optional<std::string> title,
                std::optional<std::string> kind);
void dialog_confirm(HandlerCall call, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind);
void dialog_open(HandlerCall call, std::optional<std::string> title,
                 std::optional<std::string> default_path, std::optional<bool> directory,
                 std::optional<bool> multiple, std::optional<std::vector<FilterArg>> filters);
void dialog_save(HandlerCall call, std::optional<std::string> title,
                 std::optional<std::string> default_path,
                 std::optional<std::vector<FilterArg>> filters);

}  // namespace qzt::plugins
