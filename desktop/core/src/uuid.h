// Version 4 UUIDs from the system's random source: the installation id and
// the references the desktop gives its own records (new_client_ref, "hold-"
// + a UUID).
#pragma once

#include <string>

namespace qzt {

// 36 lower-case hexadecimal characters with hyphens (8-4-4-4-12). Ends the
// process when the random source fails: no id may ever repeat.
std::string new_uuid_v4();

// The client reference of a write the desktop queues itself (a charged sale,
// a drawer cash movement), which the server takes as its idempotency key:
// "dsk-" + new_uuid_v4().
std::string new_client_ref();

}  // namespace qzt
