// The module loader on stand-in modules of known versions, and the graphical
// controller's, the Perl runtime's and the text-terminal runner's paths refusing a
// module of another version.
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <orvane/Config.h>
#include <orvane/app/detail/QtModule.h>
#include <orvane/modules/CursesModule.h>
#include <orvane/modules/ModuleLoader.h>
#include <orvane/modules/QtModule.h>
#if ORVANE_WITH_PERL
#include <orvane/modules/PerlModule.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Modules::LoadedModule;

// The stand-in modules' table.
struct Table {
  unsigned version;
  int (*answer)();
};

std::string refusalLine(const std::string& path, unsigned version) {
  return "[ERROR] " + path +
         " was built for another version of Orvane: it does not speak module interface "
         "version " +
         std::to_string(version) + ", and is not used.\n";
}

struct LoaderCase {
  const char* name;
  const char* module;  ///< null: a file that does not exist
  unsigned hostVersion;
  LoadedModule::Status status;
};

class ModuleLoaderTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(ModuleLoaderTest, OpensOnlyAModuleOfTheHostsVersion) {
  const LoaderCase& c = GetParam();
  TempDir dir;
  const std::string path = c.module != nullptr ? c.module : dir.path() + "/absent.so";

  StderrCapture capture;
  const LoadedModule module = Modules::loadModule(path, c.hostVersion);
  const std::string err = capture.release();

  EXPECT_EQ(module.status, c.status);
  EXPECT_EQ(module.path, path);
  switch (c.status) {
    case LoadedModule::Status::LOADED: {
      ASSERT_NE(module.table, nullptr);
      const auto* table = static_cast<const Table*>(module.table);
      EXPECT_EQ(table->version, c.hostVersion);
      EXPECT_EQ(table->answer(), 42);
      EXPECT_EQ(err, "");
      break;
    }
    case LoadedModule::Status::REFUSED:
      EXPECT_EQ(module.table, nullptr);
      // Exactly one line, and nothing else on standard error.
      EXPECT_EQ(err, refusalLine(path, c.hostVersion));
      break;
    case LoadedModule::Status::NO_ENTRY:
      EXPECT_EQ(module.table, nullptr);
      EXPECT_NE(module.reason.find(Modules::kModuleEntry), std::string::npos) << module.reason;
      EXPECT_EQ(err, "");
      break;
    case LoadedModule::Status::CANNOT_OPEN:
      EXPECT_EQ(module.table, nullptr);
      EXPECT_NE(module.reason.find(path), std::string::npos) << module.reason;
      EXPECT_EQ(err, "");
      break;
  }
}

const LoaderCase sLoaderCases[] = {
    {"SpeaksTheHostsVersion", ORVANE_TEST_MODULE_V1, 1, LoadedModule::Status::LOADED},
    {"SpeaksTheVersionOfAnotherHost", ORVANE_TEST_MODULE_V7, 7, LoadedModule::Status::LOADED},
    {"SpeaksAnotherVersion", ORVANE_TEST_MODULE_V7, 1, LoadedModule::Status::REFUSED},
    {"SpeaksAnOlderVersion", ORVANE_TEST_MODULE_V1, 7, LoadedModule::Status::REFUSED},
    {"AnswersEveryHostWithATableOfItsOwnVersion", ORVANE_TEST_MODULE_V7_ANSWERS_ALL, 1,
     LoadedModule::Status::REFUSED},
    {"HasNoEntry", ORVANE_TEST_MODULE_NO_ENTRY, 1, LoadedModule::Status::NO_ENTRY},
    {"IsMissing", nullptr, 1, LoadedModule::Status::CANNOT_OPEN},
};

INSTANTIATE_TEST_SUITE_P(Modules, ModuleLoaderTest, ::testing::ValuesIn(sLoaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A module of another version placed under a real module's name, beside nothing else:
// the host refuses it in one line and fails as it does for a missing module.
struct HostCase {
  const char* name;
  const char* file;
  unsigned version;
  // Opens the module from the directory; true when the host went on as if loaded.
  std::function<bool(const std::string& directory)> open;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class WrongVersionTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(WrongVersionTest, IsRefusedInOneErrorLine) {
  const HostCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.write(c.file, readFile(ORVANE_TEST_MODULE_V7));

  StderrCapture capture;
  const bool opened = c.open(dir.path());
  const std::string err = capture.release();

  EXPECT_FALSE(opened);
  EXPECT_EQ(err, refusalLine(path, c.version));
}

bool runGraphicalController(const std::string& directory) {
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  return AppCtrl::Detail::runQtModule(directory, 1, argv) != 1;
}

// The stand-in placed there speaks version 7, which no real module does.
static_assert(Modules::kQtModuleVersion != 7);
static_assert(Modules::kCursesModuleVersion != 7);
#if ORVANE_WITH_PERL
static_assert(Modules::kPerlModuleVersion != 7);
#endif

std::vector<HostCase> hostCases() {
  std::vector<HostCase> cases{{"GraphicalController", Modules::kQtModuleFile,
                               Modules::kQtModuleVersion, runGraphicalController},
                              {"TextTerminalRunner", Modules::kCursesModuleFile,
                               Modules::kCursesModuleVersion, [](const std::string& directory) {
                                 return Modules::loadCursesModule(directory) != nullptr;
                               }}};
#if ORVANE_WITH_PERL
  cases.push_back(
      {"PerlRuntime", Modules::kPerlModuleFile, Modules::kPerlModuleVersion,
       [](const std::string& directory) { return Modules::openPerlModule(directory) != nullptr; }});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Hosts, WrongVersionTest, ::testing::ValuesIn(hostCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Orvane::TestSupport
