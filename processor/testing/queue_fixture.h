// The queue rig as a test fixture: a fresh core and ERP database for every test.
#pragma once

#include <gtest/gtest.h>

#include "processor/testing/queue_rig.h"

namespace dorvane::testing {

class QueueFixture : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error))
        << error;
  }
  void TearDown() override { rig_.close(); }

  shared::pg::Result exec(const std::string& sql) { return rig_.exec(sql); }
  std::string value(const std::string& sql) { return rig_.value(sql); }
  bool logged(const std::string& text) const {
    for (const auto& l : ui_.lines)
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  // Opens the batch and reads the row with this SR_RECNO from it.
  QueueRow selectRow(int recno) {
    if (!core_->batch().select()) {
      ADD_FAILURE() << "empty batch";
      return {};
    }
    for (int index = 0; index < core_->database().qryProcessa.rows(); ++index) {
      QueueRow row = core_->batch().read(index);
      if (row.recno == recno) return row;
    }
    ADD_FAILURE() << "row " << recno << " not in the batch";
    return {};
  }

  QueueRig rig_;
  std::filesystem::path& dir_ = rig_.dir;
  std::string& db_ = rig_.db;
  shared::pg::Connection& admin_ = rig_.admin;
  MemoryUi& ui_ = rig_.ui;
  std::unique_ptr<DorvaneCore>& core_ = rig_.core;
};

}  // namespace dorvane::testing
