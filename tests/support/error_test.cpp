/*
 * Checks the error value and the result type. context() wraps an error in a new message and keeps
 * the earlier ones as causes, outermost first. full() joins the message and its causes with ": ".
 * A Result holds a value or an Error, reports which through ok(), and throws InternalFailure when
 * value() is read from an error.
 */
#include "support/error.hpp"

#include <gtest/gtest.h>

using vantrell::Err;
using vantrell::Error;
using vantrell::Result;

TEST(ErrorValue, ChainPrintsWhole) {
  Error root("No such file or directory (os error 2)");
  Error mid = root.context("could not read config.toml");
  Error top = mid.context("loading the configuration root");
  EXPECT_EQ(top.message(), "loading the configuration root");
  ASSERT_EQ(top.causes().size(), 2u);
  EXPECT_EQ(top.causes()[0], "could not read config.toml");
  EXPECT_EQ(top.full(),
            "loading the configuration root: could not read config.toml: No such file or directory (os error 2)");
  EXPECT_EQ(root.full(), root.message());
}

TEST(ResultValue, HoldsValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 5);
  Result<int> bad = Err("Already init");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Already init");
  EXPECT_THROW((void)bad.value(), vantrell::InternalFailure);
  Result<void> v;
  EXPECT_TRUE(v.ok());
  Result<void> e = Err("x");
  EXPECT_FALSE(e.ok());
}
