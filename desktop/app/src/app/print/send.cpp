/*
 * Carries finished bytes to a printer and turns the outcome into an Answer. send_to_printer moves
 * the target and bytes into a job that runs print_now, and a second callback finishes the call
 * with its answer.
 */
#include "app/print/send.h"

#include <exception>
#include <string>

#include "app/app.h"
#include "print/raw.h"

namespace qzt {

Answer print_now(App& app, const Target& target, std::span<const std::uint8_t> bytes) {
  try {
    auto sent =
        print_raw(target, bytes, kPrintTimeout, PrintRoads{resolve_host, &app.print_queues()});
    if (!sent) return failure(print_error_text(sent.error()));
    return null_answer();
  } catch (const std::exception& e) {
    return failure(std::string("print job crashed: ") + e.what());
  } catch (...) {
    return failure("print job crashed: the job ended abnormally");
  }
}

void send_to_printer(HandlerCall call, Target target, std::vector<std::uint8_t> bytes) {
  // Taken before `call` is moved from; the job captures this reference, not the call.
  App& app = call.app();
  std::move(call).run_job(
      [&app, target = std::move(target), bytes = std::move(bytes)] {
        return print_now(app, target, bytes);
      },
      [](HandlerCall done, Answer answer) { std::move(done).finish(std::move(answer)); });
}

}  // namespace qzt
