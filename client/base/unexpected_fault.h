#pragma once
// The log line of a fault caught where no fault of its kind was expected,
// in the system's one shape (platform/unexpected_error.h): "Unexpected
// error in <where>: <text>", or another lead where the place has a text of
// its own. It goes to the log the catching code has (the main window's,
// which the standard error stream gets too), and the program goes on.

#include "platform/unexpected_error.h"

#include <string>
#include <string_view>

namespace client {

// The line of the exception being handled; call it inside a catch block.
std::wstring UnexpectedFault(std::string_view where, std::string_view lead = platform::unexpected_error_lead);

}  // namespace client
