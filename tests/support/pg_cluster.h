// A private PostgreSQL cluster for tests: created in a temporary folder, started on a free
// loopback port, loaded with the databases of sql/, and removed at the end of the process.
// When the environment names a running cluster (ORL_TEST_PGPORT and ORL_TEST_PGHOST, as
// scripts/pgcluster prints them), that one is used and left running.
#pragma once

#include <string>

namespace testsupport {

struct PgCluster {
  std::string host;  // loopback address
  int port = 0;
  std::string user;  // superuser of the cluster
  // libpq connection string for one database of the cluster.
  std::string conninfo(const std::string& database) const;
};

// The cluster of this test process; started on first use. Databases ready on it:
//   "vendara"  encoding WIN1252, from sql/vendara.sql (the ERP's tables and functions)
//   "remote"   encoding UTF8, from sql/remote.sql (the maker's remote tables)
// Fails the calling test (GTEST_SKIP is never used) when no cluster can be had.
const PgCluster& pgCluster();

// Creates (or re-creates) a scratch database from one file of sql/ and returns its name,
// so a test can change tables without disturbing others. encoding: "WIN1252" or "UTF8".
std::string freshDatabase(const std::string& name, const std::string& encoding,
                          const std::string& sqlFile);

}  // namespace testsupport
