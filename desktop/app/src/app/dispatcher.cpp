#include "app/dispatcher.h"

#include "app/app.h"
#include "app/plugins/plugin_table.h"

namespace qzt {

bool invoke_handler(App& app, const platform::Call& call, platform::Reply& reply) {
  if (plugins::is_plugin_command(call.command)) return plugins::invoke_plugin(app, call, reply);
  const CommandRow* row = app.commands().find(call.command);
  if (!row) return false;
  row->entry.run(app, *row, call, reply);
  return true;
}

}  // namespace qzt
