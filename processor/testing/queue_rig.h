// A processor core on a fresh ERP database, ready to run ticks and operations on queue rows:
// database located, terminal registered, active, ERP executable new enough. The queue and
// operation tests and the processor's benchmark stand on it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "processor/core/dorvane_core.h"
#include "processor/testing/memory_ui.h"
#include "shared/files.h"
#include "shared/numbers.h"
#include "tests/support/pg_cluster.h"

namespace dorvane::testing {

class QueueRig {
public:
  // Work folder named after the caller, one database per process (ctest runs several of
  // these binaries at once), and a core of its own on them. False with the reason.
  bool open(const std::string& name, std::string& error) {
    if (!prepare(name, error)) return false;
    core = std::make_unique<DorvaneCore>(ui, dir.string() + "/");
    return attach(*core, error);
  }
  // The folder and the database without a core (for a window that owns its core).
  bool prepare(const std::string& name, std::string& error) {
    dir = std::filesystem::temp_directory_path() /
          ("orl-queue-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("DORVANE_SEGURO", (dir / "DorvaneSeguro.ini").c_str(), 1);
    ::setenv("ORL_USER_SETTINGS", (dir / "registry.ini").c_str(), 1);
    const auto& pg = testsupport::pgCluster();
    if (pg.port == 0) {
      error = "no PostgreSQL cluster for the test";
      return false;
    }
    db = testsupport::freshDatabase("dorvane_queue_" + std::to_string(::getpid()), "WIN1252",
                                    "vendara.sql");
    if (!shared::writeFileBytes((dir / "ZVCFGCFI.INI").string(),
                                "[LocalDados]\r\nLOJA=\\\\" + pg.host + "\\" + db + "\r\n")) {
      error = "cannot write ZVCFGCFI.INI";
      return false;
    }
    admin.setConnInfo(pg.conninfo(db));
    if (!admin.connect()) {
      error = "cannot connect to " + db;
      return false;
    }
    exec("SET CLIENT_ENCODING='WIN1252'");
    return true;
  }
  // A core of the prepared folder onto the database, registered and active.
  bool attach(DorvaneCore& c, std::string& error) {
    const auto& pg = testsupport::pgCluster();
    c.installation().dbPort = pg.port;
    c.installation().dbUser = pg.user;
    c.formCreate();
    c.database().readLocalIni(c.programFolder());
    if (!c.database().define()) {
      error = "the processor did not reach the database";
      return false;
    }
    c.registration().setReference(4242);
    exec("INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'FIS', 4242 )");
    c.settings().vdConfig.CFIVEXCTR_WIN = "268";
    c.settings().erp.PastaComunicacao = dir.string() + "/";
    c.settings().erp.emitterState = "SP";
    c.setActiveForTests(true);
    return true;
  }
  void close() {
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  shared::pg::Result exec(const std::string& sql) { return admin.exec(sql); }
  std::string value(const std::string& sql) {
    const shared::pg::Result r = admin.exec(sql);
    return r.rows() > 0 ? r.value(0, 0) : std::string("<no row>");
  }

  std::filesystem::path dir;
  std::string db;
  shared::pg::Connection admin;
  MemoryUi ui;
  std::unique_ptr<DorvaneCore> core;
};

}  // namespace dorvane::testing
