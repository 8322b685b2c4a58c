/*
 * Builds the one-line report of a caught exception and writes it to standard error; when building
 * the line throws, the fixed lead and the place are printed instead.
 */
#include "platform/unexpected_error.h"

#include <cstdio>

namespace platform {

std::string exception_text(std::exception_ptr error) {
  if (!error) return {};
  try {
    // Rethrowing is the only way to reach what an exception_ptr holds, so the catch clauses can
    // tell its kind.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "error!";
  }
}

std::string unexpected_error_line(std::string_view where, std::exception_ptr error, std::string_view lead) {
  std::string line(lead);
  line += " in ";
  line += where;
  line += ": ";
  line += exception_text(error);
  return line;
}

void report_unexpected_error(std::string_view where) noexcept {
  try {
    const std::string line = unexpected_error_line(where, std::current_exception());
    std::fprintf(stderr, "%s\n", line.c_str());
  } catch (...) {
    // No memory for the line: the place is all that can be said.
    std::fprintf(stderr, "%.*s in %.*s\n", static_cast<int>(unexpected_error_lead.size()),
                 unexpected_error_lead.data(), static_cast<int>(where.size()), where.data());
  }
}

}  // namespace platform
