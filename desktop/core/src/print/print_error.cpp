/*
 * Turns a PrintError into one phrase by its kind, filling in the subject and, for the two
 * connection failures, the cause.
 */
#include "print/print_error.h"

#include <fmt/format.h>

namespace qzt {

std::string print_error_text(const PrintError& error) {
  using enum PrintError::Kind;
  switch (error.kind) {
    case EmptyAddress:
      return "printer address is empty";
    case NotFound:
      return fmt::format("couldn't find the printer at {}", error.subject);
    case Unreachable:
      return fmt::format("couldn't reach the printer at {}: {}", error.subject, error.cause);
    case SendFailed:
      return fmt::format("the printer at {} stopped accepting data: {}", error.subject,
                         error.cause);
    case NotAPort:
      return fmt::format("{} isn't a printer port", error.subject);
    case BadQueue:
      return fmt::format("{} isn't a valid printer queue name", error.subject);
    // The print system's text sits in subject here; cause is not read.
    case Spooler:
      return fmt::format("the print system refused the job: {}", error.subject);
    case Unsupported:
      return fmt::format("{} printing isn't available on this computer yet", error.subject);
  }
  // Reached only by a value outside the enumerators, since each case above returns; it keeps the
  // function from ending without a result.
  return "the print system refused the job";
}

}  // namespace qzt
