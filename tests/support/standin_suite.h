#pragma once
// A fixture with one stand-in service for the whole suite (starting it takes a moment): every
// test starts from the seed with no failure switched on and no request recorded, and the
// service stops with the suite so that no child process outlives the tests.
#include <gtest/gtest.h>

#include <memory>

#include "support/standin.h"

namespace test {

class StandInSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { standin_ = std::make_unique<StandIn>(); }
    static void TearDownTestSuite() { standin_.reset(); }
    // A fixture that adds to this calls it first and returns on HasFatalFailure().
    void SetUp() override {
        ASSERT_TRUE(standin_->ok()) << "the stand-in service did not start";
        standin_->reset();
    }

    static StandIn& standin() { return *standin_; }

  private:
    static inline std::unique_ptr<StandIn> standin_;
};

}  // namespace test
