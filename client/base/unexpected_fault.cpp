/*
 * Turns the exception now being handled into the program's unexpected-error log line, in wide
 * text.
 */
#include "client/base/unexpected_fault.h"

#include "client/base/wide_text.h"

#include <exception>

namespace client {

std::wstring UnexpectedFault(std::string_view where, std::string_view lead) {
  return Utf8ToWide(platform::unexpected_error_line(where, std::current_exception(), lead));
}

}  // namespace client
