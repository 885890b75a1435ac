#include "database_service/database_file_check.h"

#include <errno.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <ctime>
#include <system_error>

#include "database_service/sqlite_connection.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

// SQLite's codes for a file that is not a sound database.
bool IsDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The first lines of integrity_check's findings, joined.
std::string IntegrityFindings(SqliteConnection& connection) {
  // A handful of findings tell the operator enough; the full list can be
  // long for a badly damaged file.
  Statement check = connection.PrepareOnce("PRAGMA integrity_check(8)", nullptr);
  std::string findings;
  while (check.Step()) {
    const std::string line = check.ColumnText(0);
    if (line == "ok") continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
  }
  return findings;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

void MoveFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot move '" + from + "' to '" + to + "'");
  }
}

}  // namespace

std::string FindDatabaseDamage(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_size == 0) return "";
  try {
    // Opened as the service opens it, so that a WAL left by a crash is
    // taken into account.
    SqliteConnection connection(path);
    return IntegrityFindings(connection);
  } catch (const SqliteError& e) {
    if (IsDamage(e.code())) return e.what();
    throw;
  }
}

std::string ReadyDatabaseFile(const std::string& path, bool replace_damaged) {
  const std::string damage = FindDatabaseDamage(path);
  if (damage.empty()) return path;
  WriteLog(LogLevel::kErr, "database file '%s' is damaged: %s", path.c_str(), damage.c_str());
  if (!replace_damaged) {
    throw DamagedDatabase("database file '" + path + "' is damaged: " + damage +
                          "; it is left as it is (--replace-damaged-database moves it aside and "
                          "starts with a new one)");
  }
  const std::string aside = path + ".damaged-" + UtcStamp();
  // The WAL and its index belong to the damaged file: a new database must
  // not pick them up.
  for (const char* suffix : {"-wal", "-shm", ""}) {
    if (Exists(path + suffix)) MoveFile(path + suffix, aside + suffix);
  }
  WriteLog(LogLevel::kErr, "damaged database file moved to '%s'; starting with a new database",
           aside.c_str());
  return path;
}

}  // namespace tessaro_sensor_agent
