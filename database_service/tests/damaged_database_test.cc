// A database file damaged while the service was stopped: the start says so
// and leaves the file as it is, unless --replace-damaged-database lets it
// move the file aside and begin a new database.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t PageSize(const std::string& bytes) {
  return (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
}

struct Damage {
  const char* name;
  // Returns the damaged bytes of a database file.
  std::string (*apply)(std::string bytes);
};

const Damage kDamages[] = {
    {"TruncatedToHalf",
     [](std::string bytes) {
       // Whole pages, so that only the missing pages tell.
       const std::size_t page = PageSize(bytes);
       bytes.resize(bytes.size() / 2 / page * page);
       return bytes;
     }},
    {"FirstPageOverwritten",
     [](std::string bytes) {
       bytes.replace(0, PageSize(bytes), PageSize(bytes), '\x5a');
       return bytes;
     }},
    {"MiddlePageOverwritten",
     [](std::string bytes) {
       const std::size_t page = PageSize(bytes);
       const std::size_t middle = bytes.size() / page / 2;
       bytes.replace(middle * page, page, page, '\xa5');
       return bytes;
     }},
};

class DamagedDatabaseTest : public ServiceTest, public ::testing::WithParamInterface<Damage> {
 protected:
  // Fills the database with enough rows for several pages, stops the
  // service and damages the file.
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 60; ++i) {
      ASSERT_TRUE(Call(&Stub::SetApplicationConfig,
                       ApplicationConfigMessage("app-" + std::to_string(i),
                                                "{\"pad\":\"" + std::string(1000, 'p') + "\"}"))
                      .ok());
    }
    stub_.reset();
    ASSERT_EQ(service_.Stop(), 0);
    damaged_ = GetParam().apply(FileBytes(service_.database_path()));
    WriteBytes(service_.database_path(), damaged_);
  }

  // The files beside the database whose name starts with `prefix`. The
  // 64-bit reader: a 32-bit program's plain readdir fails with EOVERFLOW on
  // a file system whose directory offsets need 64 bits (ext4's hashes, as a
  // 32-bit program under qemu-arm sees them).
  std::vector<std::string> FilesStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    DIR* directory = opendir(directory_.path().c_str());
    if (directory == nullptr) return found;
    while (const struct dirent64* entry = readdir64(directory)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    closedir(directory);
    return found;
  }

  std::string damaged_;
};

TEST_P(DamagedDatabaseTest, StartIsRefusedWithTheReasonAndTheFileLeftAsItIs) {
  const std::string output = directory_.path() + "/output";
  const int status =
      ServiceProcess::RunToExit(ServiceProcess::ProgramPath(),
                                {"--no-daemon", "--service-directory-path=" + directory_.path(),
                                 "--database-file-path=" + service_.database_path()},
                                output);
  EXPECT_EQ(status, 6);
  const std::string said = FileBytes(output);
  EXPECT_NE(said.find("database file '" + service_.database_path() + "' is damaged: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("--replace-damaged-database"), std::string::npos) << said;
  EXPECT_EQ(FileBytes(service_.database_path()), damaged_);
  EXPECT_TRUE(FilesStartingWith("database.sqlite3.damaged").empty());
}

TEST_P(DamagedDatabaseTest, WithTheOptionTheFileIsMovedAsideAndANewDatabaseBegins) {
  ServiceProcess replacing(ServiceProcess::ProgramPath(), directory_.path(),
                           {"--replace-damaged-database"});
  ASSERT_NO_THROW(replacing.Start());
  auto stub = replacing.NewStub();
  const std::vector<std::string> aside = FilesStartingWith("database.sqlite3.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(FileBytes(directory_.path() + "/" + aside[0]), damaged_);
  EXPECT_TRUE(
      WaitForLog("damaged database file moved to '" + directory_.path() + "/" + aside[0], 1));
  // The new database is empty, and takes writes.
  pb::ApplicationMessage name;
  name.set_name("app-1");
  EXPECT_FALSE(tessaro_sensor_agent::Call(*stub, &Stub::GetApplicationConfig, name).ok());
  EXPECT_TRUE(tessaro_sensor_agent::Call(*stub, &Stub::SetApplicationConfig,
                                         ApplicationConfigMessage("app-1", "{}"))
                  .ok());
  DirectDatabase db(service_.database_path());
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  stub.reset();
  EXPECT_EQ(replacing.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedDatabaseTest, ::testing::ValuesIn(kDamages),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tessaro_sensor_agent
