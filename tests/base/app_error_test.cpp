/*
 * Checks that every way of building an AppError prints exactly one "Error: " line carrying only
 * the top message. It also checks that the JSON and debug forms escape quotes, backslashes and
 * control characters, which display leaves as they are.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "base/app_error.hpp"
#include "base/general_error.hpp"

namespace morvik {
namespace {

// Any type with a display() method can be turned into an AppError, which takes its text.
struct LibraryError {
  std::string display() const { return "library says no"; }
};

TEST(AppError, EveryConstructionPrintsOneLine) {
  ::testing::internal::CaptureStdout();
  auto a = AppError::from("plain text");
  auto b = AppError::from(std::string("owned text"));
  auto c = AppError::from(LibraryError{});
  auto d = AppError::from(GeneralError("outer message", GeneralError("hidden cause")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: plain text\nError: owned text\nError: library says no\nError: outer message\n");
  EXPECT_EQ(c.display(), "library says no");
  EXPECT_EQ(d.display(), "outer message");  // causes are not part of the message
}

TEST(AppError, FormsEscapeWhatTheDisplayKeeps) {
  ::testing::internal::CaptureStdout();
  auto e = AppError::from("say \"hi\"\\ now\nnext\x01");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e.display(), "say \"hi\"\\ now\nnext\x01");
  EXPECT_EQ(e.to_json_text(), R"({"error":"say \"hi\"\\ now\nnext\u0001"})");
  EXPECT_EQ(e.debug(), R"(AppError { error: "say \"hi\"\\ now\nnext\u{1}" })");
  EXPECT_EQ(e.to_json().as_object().size(), 1u);
}

}  // namespace
}  // namespace morvik
