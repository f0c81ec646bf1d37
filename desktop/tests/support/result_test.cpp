/*
 * Tests Result and Error. A Result holds either a value or an Error with a readable sentence,
 * move-only values can be taken by moving the Result, and string values stay values. Error::caused
 * joins action and cause with ": ", and and_then appends a later failure after "; ".
 * ZVK_TRY_ASSIGN and ZVK_TRY return the first failure early.
 */
#include "support/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace zvk {
namespace {

TEST(Result, CarriesValueOrSentence) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);

  Result<int> bad = Error("The desktop engine is not running");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().sentence(), "The desktop engine is not running");
  EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(3);
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 3);
}

TEST(Result, StringValueIsNotMistakenForAnError) {
  Result<std::string> r = std::string("Unable to x");
  EXPECT_TRUE(r.ok());
  Result<std::string> from_literal = "text";
  EXPECT_TRUE(from_literal.ok());
  EXPECT_EQ(*from_literal, "text");
}

TEST(Error, WrapsCauseAfterActionAndAppendsSecondFailure) {
  Error cause("connection refused");
  Error wrapped = Error::caused("Unable to check for desktop updates", cause);
  EXPECT_EQ(wrapped.sentence(), "Unable to check for desktop updates: connection refused");
  EXPECT_EQ(wrapped.and_then("Unable to restore crash recovery").sentence(),
            "Unable to check for desktop updates: connection refused; Unable to restore crash recovery");
}

// half refuses odd n so a chain can fail at different depths: quarter(8) gets 4 then 2, while
// quarter(6) gets 3 and then fails on the second half, returning that step's "odd".
Result<int> half(int n) {
  if (n % 2 != 0) return Error("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  ZVK_TRY_ASSIGN(int h, half(n));
  ZVK_TRY_ASSIGN(int q, half(h));
  return q;
}

Status check_even(int n) {
  ZVK_TRY(half(n));
  return ok_status();
}

TEST(Result, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().sentence(), "odd");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(3).error().sentence(), "odd");
}

}  // namespace
}  // namespace zvk
