/*
 * Routes one shell call by its command name: the plug-in test comes first, then the application's
 * command table.
 */
#include "app/dispatcher.h"

#include "app/app.h"

namespace qzt {

bool invoke_handler(App& app, const platform::Call& call, platform::Reply& reply) {
  if (is_plugin_command(call.command)) return app.plugins().invoke(app, call, reply);
  const CommandRow* row = app.commands().find(call.command);
  if (!row) return false;
  row->entry.run(app, *row, call, reply);
  return true;
}

}  // namespace qzt
