// The catalog commands: the interface's reads of the mirror, for the active
// business. They change nothing, wake nothing and send no event.
#pragma once

#include "app/command.h"

namespace qzt {

Answer products(Job& job);         // [Product], by category, then name
Answer customers(Job& job);        // [Customer], by name
Answer money_locations(Job& job);  // [MoneyLocation], in the pull's order

}  // namespace qzt
