// The store implementations behind OpenStore.
#pragma once

#include <memory>
#include <string>

#include "records/store.h"

namespace torvex::records {

// `write`: refuse a file that can only be read.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, bool write, std::string& error);
std::unique_ptr<Store> OpenPostgresStore(const std::string& uri, std::string& error);

// A filter as SQL conditions with numbered parameters ($1... for PostgreSQL, ?1... for SQLite).
struct FilterSql {
  std::string where;                // "" or " WHERE ..."
  std::vector<std::string> params;  // in order
};
FilterSql FilterConditions(const Filter& filter, char placeholder);

}  // namespace torvex::records
