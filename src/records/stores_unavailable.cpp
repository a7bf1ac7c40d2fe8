// Builds without SQLite and libpq (the Windows cross build): no store can be opened.
#include "records/backends.h"

namespace torvex::records {

bool Available() { return false; }

std::unique_ptr<Store> OpenSqliteStore(const std::string&, bool, std::string& error) {
  error = "this build keeps no production records (it has no SQLite)";
  return nullptr;
}

std::unique_ptr<Store> OpenPostgresStore(const std::string&, std::string& error) {
  error = "this build keeps no production records (it has no PostgreSQL client)";
  return nullptr;
}

}  // namespace torvex::records
