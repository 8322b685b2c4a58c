#pragma once
// A fault caught where no fault of its kind was expected: its line says
// where it was caught and what it was, "<lead> in <where>: <text>". This is
// the one shape of that line for every part of the system (the engine's
// threads, the DHT node, both programs): code with a log writes the line
// there; code without one (threads of their own, destructors) writes it to
// the standard error stream.

#include <exception>
#include <string>
#include <string_view>

namespace platform {

// The lead of the line where the place asks for no text of its own.
inline constexpr std::string_view unexpected_error_lead = "Unexpected error";

// "what()" of a std::exception, else "error!" for one of another kind; a
// null pointer gives an empty text.
std::string exception_text(std::exception_ptr error);

// "<lead> in <where>: <text>".
std::string unexpected_error_line(std::string_view where, std::exception_ptr error,
                                  std::string_view lead = unexpected_error_lead);

// The line of the exception being handled, on the standard error stream.
// Call it inside a catch block; it never throws.
void report_unexpected_error(std::string_view where) noexcept;

}  // namespace platform
