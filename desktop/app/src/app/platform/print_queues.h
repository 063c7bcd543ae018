// The print server's queues (libcups, no helper process), the real side of
// the PrintQueues seam of print/queues.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "print/queues.h"

namespace qzt::platform {

// Which print server, and how long it may take. Every call opens its own
// connection.
struct PrintServerOptions {
  // "host:port" or a socket path; empty: the one the environment names
  // (CUPS_SERVER, client.conf, else the local server).
  std::string server;
  std::chrono::milliseconds connect{6'000};   // to open the connection
  std::chrono::milliseconds job{30'000};      // a whole job, from connecting to the last answer
  std::chrono::milliseconds listing{10'000};  // a whole listing; after it the list is empty
};

// A job: the name split at its first "/" into queue and instance, the queue
// looked up in the server's list (none: "Couldn't open printer '{name}'"), a
// job "QZT Receipt" created, its one raw document sent and finished. A job
// created whose later step fails is cancelled. Failures are the server's own
// text; without a server, "couldn't reach the print system: " and the
// reason; a server that stops answering, "the print system did not answer in
// time". The listing names each queue "queue" or "queue/instance" in the
// server's order.
std::unique_ptr<PrintQueues> make_print_server_queues(PrintServerOptions options = {});

}  // namespace qzt::platform
