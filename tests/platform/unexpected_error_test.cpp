#include "platform/unexpected_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

// One shape for every fault nobody expected: the lead, the place, the text;
// a throw of no standard kind reads "error!".
TEST(UnexpectedError, TheLineNamesThePlaceAndWhatWasThrown) {
  EXPECT_EQ(platform::unexpected_error_line("the main timer", std::make_exception_ptr(std::runtime_error("disk gone"))),
            "Unexpected error in the main timer: disk gone");
  EXPECT_EQ(platform::unexpected_error_line("the DHT hand-over", std::make_exception_ptr(42), "Fatal Error: Exception"),
            "Fatal Error: Exception in the DHT hand-over: error!");
  EXPECT_EQ(platform::exception_text(nullptr), "");

  testing::internal::CaptureStderr();
  try {
    throw std::logic_error("no route");
  } catch (...) {
    platform::report_unexpected_error("the DHT's receive thread");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unexpected error in the DHT's receive thread: no route\n");
}
