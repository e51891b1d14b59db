// Only one processor may work a database's queue: the terminal registered in ZVCIICFI is the
// only one that may initialise, and the process that initialised last (its reference, the
// time of day in milliseconds) is the only one that may take rows.
#pragma once

#include <cstdint>
#include <string>

#include "processor/db/erp_database.h"
#include "processor/log/log_writer.h"
#include "shared/datetime.h"

namespace dorvane {

class InstanceRegistration {
public:
  InstanceRegistration(ErpDatabase& database, LogWriter log, std::string programFolder)
      : database_(database), log_(std::move(log)), programFolder_(std::move(programFolder)) {}

  // The terminal's ID: host name and program folder, each character as digits, the digits
  // as base-36 pairs. Deterministic, so registration and check agree.
  std::string computeId() const;
  // The ID registered in the database (empty when none or unreadable).
  std::string readId();
  // Registers this terminal (insert or update of the "FIS" row); told in a box.
  bool registerTerminal();
  // This process's reference, from the time of day, into the database.
  void writeReference(shared::DateTime now);
  int32_t reference() const { return reference_; }
  void setReference(int32_t reference) { reference_ = reference; }
  // The reference stored by the process that initialised last; false when unreadable.
  bool storedReference(long long& reference);

  enum class Standing { Ours, Unknown, Displaced };
  // Whether this process is still the one that initialised last. Unknown when the database
  // gave no answer (logged: the next tick asks again); Displaced is left to the caller to
  // tell, after it deactivated.
  Standing standing();
  // At activation: a process that another one displaced stays inactive (told why).
  bool stillOurs();
  // Tells the operator that another process took over.
  void tellDisplaced();

  static std::string sqlInsertId(const std::string& code, const std::string& id);
  static std::string sqlUpdateId(const std::string& code, const std::string& id);

private:
  ErpDatabase& database_;
  LogWriter log_;
  std::string programFolder_;
  int32_t reference_ = 0;
};

}  // namespace dorvane
