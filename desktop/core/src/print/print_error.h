// The failure of sending bytes to a printer, and its display text: short
// lower-case phrases without a final full stop, naming the address or cause.
#pragma once

#include <string>

namespace qzt {

struct PrintError {
  enum class Kind {
    EmptyAddress,  // a network target's host is blank
    NotFound,      // the host did not resolve, or to no address
    Unreachable,   // no address accepted a connection in time
    SendFailed,    // writing the bytes failed
    NotAPort,      // a path that is not a printer port (nothing makes it here)
    BadQueue,      // the queue name fails valid_queue_name
    Spooler,       // the print system refused or failed the job
    Unsupported,   // a kind of target this computer cannot print to
  };
  Kind kind = Kind::Spooler;
  // The address text "host:port" (NotFound, Unreachable, SendFailed), the
  // path (NotAPort), the queue name as the caller gave it (BadQueue), the
  // print system's text (Spooler) or the unsupported kind (Unsupported).
  std::string subject;
  std::string cause;  // Unreachable, SendFailed: the system's text of the I/O error

  static PrintError empty_address() { return {Kind::EmptyAddress, {}, {}}; }
  static PrintError not_found(std::string address) {
    return {Kind::NotFound, std::move(address), {}};
  }
  static PrintError unreachable(std::string address, std::string cause) {
    return {Kind::Unreachable, std::move(address), std::move(cause)};
  }
  static PrintError send_failed(std::string address, std::string cause) {
    return {Kind::SendFailed, std::move(address), std::move(cause)};
  }
  static PrintError bad_queue(std::string name) { return {Kind::BadQueue, std::move(name), {}}; }
  static PrintError spooler(std::string text) { return {Kind::Spooler, std::move(text), {}}; }
  static PrintError unsupported(std::string what) {
    return {Kind::Unsupported, std::move(what), {}};
  }
  bool operator==(const PrintError&) const = default;
};

// "printer address is empty", "couldn't find the printer at {}", "couldn't
// reach the printer at {}: {}", "the printer at {} stopped accepting data:
// {}", "{} isn't a printer port", "{} isn't a valid printer queue name", "the
// print system refused the job: {}", "{} printing isn't available on this
// computer yet".
std::string print_error_text(const PrintError& error);

}  // namespace qzt
