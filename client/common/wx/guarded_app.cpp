#include "client/common/wx/guarded_app.h"

#include "platform/unexpected_error.h"

#include <cstdio>
#include <exception>

bool GuardedApp::OnExceptionInMainLoop() {
  ReportCurrentException("the main loop");
  return true;
}

void GuardedApp::OnUnhandledException() { ReportCurrentException("the program's run"); }

void GuardedApp::HandleEvent(wxEvtHandler* handler, wxEventFunction func, wxEvent& event) const {
  try {
    wxApp::HandleEvent(handler, func, event);
  } catch (...) {
    ReportCurrentException("an event handler");
  }
}

void GuardedApp::ProcessPendingEvents() {
  try {
    wxApp::ProcessPendingEvents();
  } catch (...) {
    ReportCurrentException("a queued event");
  }
}

bool GuardedApp::ProcessIdle() {
  try {
    return wxApp::ProcessIdle();
  } catch (...) {
    ReportCurrentException("an idle handler");
    // No request for more at once: a handler that throws every time must
    // not keep the loop spinning.
    return false;
  }
}

void GuardedApp::ReportException(const std::string& line) const { std::fprintf(stderr, "%s\n", line.c_str()); }

void GuardedApp::ReportCurrentException(std::string_view where) const {
  const std::string line = platform::unexpected_error_line(where, std::current_exception());
  // Reporting must not throw in its turn: the last resort is the error
  // stream.
  try {
    ReportException(line);
  } catch (...) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}
