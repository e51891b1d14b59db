// A processor core on a fresh ERP database, ready to run ticks and operations on queue rows:
// database located, terminal registered, active, ERP executable new enough.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "processor/core/dorvane_core.h"
#include "processor/core/memory_ui.h"
#include "shared/files.h"
#include "shared/numbers.h"
#include "tests/support/pg_cluster.h"

namespace dorvane::testing {

// Every test builds its own directory, database and core in SetUp and discards the directory and
// core in TearDown.
class QueueFixture : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Naming the directory after the process id and the test name keeps parallel binaries and
    // successive tests apart. remove_all clears anything left behind by an earlier run with the
    // same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("orl-queue-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("DORVANE_SEGURO", (dir_ / "DorvaneSeguro.ini").c_str(), 1);
    ::setenv("ORL_USER_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    const auto& pg = testsupport::pgCluster();
    // One database per test process: ctest runs several of these binaries at once.
    db_ = testsupport::freshDatabase("dorvane_queue_" + std::to_string(::getpid()), "WIN1252",
                                     "vendara.sql");
    // The core locates its database through this INI; LOJA points at the cluster host and the
    // fresh database.
    ASSERT_TRUE(shared::writeFileBytes((dir_ / "ZVCFGCFI.INI").string(),
                                       "[LocalDados]\r\nLOJA=\\\\" + pg.host + "\\" + db_ + "\r\n"));
    admin_.setConnInfo(pg.conninfo(db_));
    ASSERT_TRUE(admin_.connect());
    // The admin session uses the same encoding as the database, so accented test text reaches the
    // tables unchanged.
    exec("SET CLIENT_ENCODING='WIN1252'");
    core_ = std::make_unique<DorvaneCore>(ui_, dir_.string() + "/");
    core_->installation().dbPort = pg.port;
    core_->installation().dbUser = pg.user;
    // Port and user must be set before these three calls, which run in this order: create, read
    // the local INI, then define the database from it.
    core_->formCreate();
    core_->fisReadLocalIni();
    ASSERT_TRUE(core_->fisDefineDatabase());
    // The reference must equal the CFIREFCII stored just after. A test that changes the stored
    // value makes the core see another instance.
    core_->FIS_Reference = 4242;
    exec("INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'FIS', 4242 )");
    // Executable number accepted by the NF-e check. One test lowers it to 169 to trigger the
    // refusal.
    core_->vdConfig.CFIVEXCTR_WIN = "268";
    core_->PastaComunicacao = dir_.string() + "/";
    core_->emitterState = "SP";
    core_->timerEnabled = true;
  }
  void TearDown() override {
    // The core is destroyed before its directory is removed.
    core_.reset();
    std::filesystem::remove_all(dir_);
  }

  shared::pg::Result exec(const std::string& sql) { return admin_.exec(sql); }
  std::string value(const std::string& sql) {
    const shared::pg::Result r = admin_.exec(sql);
    // A sentinel that no column holds, so a missing row fails the comparison instead of matching
    // an empty value.
    return r.rows() > 0 ? r.value(0, 0) : std::string("<no row>");
  }
  bool logged(const std::string& text) const {
    // Matches a substring anywhere in any logged line.
    for (const auto& l : ui_.lines)
      if (l.text.find(text) != std::string::npos) return true;
    return false;
  }
  // Opens the batch and puts the cursor on the row with this SR_RECNO.
  void selectRow(int recno) {
    ASSERT_TRUE(core_->fisSelectQueue());
    // Leaves core_->queueRow on the matching row for the fis* helpers. When no row matches, FAIL
    // ends the test.
    for (core_->queueRow = 0; core_->queueRow < core_->qryProcessa.rows(); ++core_->queueRow)
      if (core_->fisQueueInt("SR_RECNO") == recno) return;
    FAIL() << "row " << recno << " not in the batch";
  }

  std::filesystem::path dir_;
  std::string db_;
  shared::pg::Connection admin_;
  MemoryUi ui_;
  std::unique_ptr<DorvaneCore> core_;
};

}  // namespace dorvane::testing
