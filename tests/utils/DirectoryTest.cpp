/*
 * Checks the directory listing functions and dirExists against a real tree on disk. The base
 * fixture builds the same small tree afresh for each test, and most listing tests run expected
 * pairs of path and text through inListingOrder before comparing, because readdir promises no
 * sorted order. Tables drive the option and existence cases. The permission tests add a directory
 * with mode 0 and call the functions through runUnprivileged, whose lambdas hand their outcome
 * back as lines of text for the test itself to compare.
 */
#include <orvane/utils/Directory.h>

#include "doubles/Unprivileged.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane::TestSupport {
namespace {

using Strings = std::list<std::string>;

// A prepared tree. The functions report entries in the order the system lists them,
// which the tests learn from readdir itself: `orderKey` turns a relative path into
// the positions of its parts in their directories' raw listings, and sorting by that
// key gives the depth-first order, a directory's own entry before its contents.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable for the unprivileged child of the permission tests.
    ASSERT_EQ(::chmod(mDir.path().c_str(), 0755), 0);
    // The tree sits one level below the temporary directory, so a test can put another tree beside
    // it, as "nest" below, without changing what a listing of mRoot gives.
    mRoot = mDir.path() + "/root";
    // The empty string makes the root itself. Parents come before their children, because mkdir
    // creates one level at a time.
    for (const char* dir : {"", "/d", "/d/f"}) makeDirectory(mRoot + dir);
    // The upper-case endings check that matching ignores case, and "ov" is shorter than ".tov",
    // which a comparison of name endings has to cope with.
    for (const char* file :
         {"/a.TOV", "/b.tov", "/c.txt", "/ov", "/d/e.tov", "/d/h.txt", "/d/f/g.TOV"}) {
      makeFile(mRoot + file);
    }
  }

  // A failing ASSERT leaves only this helper. The failure is recorded, but the caller goes on with
  // its next step.
  static void makeDirectory(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    // The umask can take bits away from the mode given to mkdir, so chmod sets it exactly. With a
    // umask of 077 a directory would otherwise end up as 0700 and be closed to other users.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
  static void makeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }

  // Counts raw readdir entries, "." and ".." included, so a position is good only for comparison
  // with others from the same directory. Gives -1 when the directory cannot be opened or has no
  // such name.
  static int rawPosition(const std::string& directory, const std::string& name) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return -1;
    int position = 0;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
      if (name == entry->d_name) found = position;
      ++position;
    }
    ::closedir(dir);
    return found;
  }

  // For "d/f/g.TOV" the key holds three positions: d in the root, f in d, and g.TOV in d/f.
  // Vectors compare element by element and a prefix sorts first, so the key of "d" comes before
  // that of "d/f".
  std::vector<int> orderKey(const std::string& relative) const {
    std::vector<int> key;
    std::string directory = mRoot;
    std::size_t start = 0;
    while (start <= relative.size()) {
      // Without a further slash find gives npos, which min turns into the end of the string. For
      // "d/f" the parts are 0 to 1 and 2 to 3; start then becomes 4, past the size of 3, and the
      // loop ends.
      const std::size_t end = std::min(relative.find('/', start), relative.size());
      const std::string part = relative.substr(start, end - start);
      key.push_back(rawPosition(directory, part));
      directory += "/" + part;
      start = end + 1;
    }
    return key;
  }

  // `entries` pairs each expected relative path with its reported text.
  Strings inListingOrder(std::vector<std::pair<std::string, std::string>> entries) const {
    // Each comparison lists the directories again, which is fine for a handful of entries. The
    // tree must not change between the tested call and this sort, as a new entry may shift the raw
    // order.
    std::sort(entries.begin(), entries.end(), [this](const auto& x, const auto& y) {
      return orderKey(x.first) < orderKey(y.first);
    });
    Strings texts;
    for (const auto& entry : entries) texts.push_back(entry.second);
    return texts;
  }

  TempDir mDir;
  std::string mRoot;
};

// One call of getDirectoryFiles with its options and the entries it should report. The pairs may
// be written in any order, since the test sorts them.
struct ListingCase {
  const char* name;
  const char* extension;
  bool fullPath;
  bool keepExtension;
  bool recursive;
  // Relative path and reported text; "ROOT" in the text stands for the tree's root.
  std::vector<std::pair<std::string, std::string>> expected;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

// The extension is cut by length: "tov" takes three characters from "a.TOV" and leaves "a.". An
// empty extension matches every entry, directories too, and "/" selects directories only. With
// ".tov" and recursion "d" is not reported itself, but its matching contents appear where it
// stands in the listing. An extension that nothing matches still counts as success, with an empty
// result.
const ListingCase sListingCases[] = {
    {"ExtensionCut", ".tov", false, false, false, {{"a.TOV", "a"}, {"b.tov", "b"}}},
    {"ExtensionKept", ".tov", false, true, false, {{"a.TOV", "a.TOV"}, {"b.tov", "b.tov"}}},
    {"FullPathCut", ".tov", true, false, false, {{"a.TOV", "ROOT/a"}, {"b.tov", "ROOT/b"}}},
    {"FullPathKept", ".tov", true, true, false, {{"a.TOV", "ROOT/a.TOV"}, {"b.tov", "ROOT/b.tov"}}},
    {"ExtensionWithoutDot", "tov", false, false, false, {{"a.TOV", "a."}, {"b.tov", "b."}}},
    {"EmptyExtensionTakesEverythingUnshortened",
     "",
     false,
     false,
     false,
     {{"a.TOV", "a.TOV"}, {"b.tov", "b.tov"}, {"c.txt", "c.txt"}, {"ov", "ov"}, {"d", "d"}}},
    {"ExtensionLongerThanEveryName", ".tov.bak", false, true, false, {}},
    {"RecursiveContentsTakeTheDirectorysPlace",
     ".tov",
     false,
     false,
     true,
     {{"a.TOV", "a"}, {"b.tov", "b"}, {"d/e.tov", "e"}, {"d/f/g.TOV", "g"}}},
    {"RecursiveFullPath",
     ".TOV",
     true,
     true,
     true,
     {{"a.TOV", "ROOT/a.TOV"},
      {"b.tov", "ROOT/b.tov"},
      {"d/e.tov", "ROOT/d/e.tov"},
      {"d/f/g.TOV", "ROOT/d/f/g.TOV"}}},
    {"RecursiveEmptyExtensionContentsFollowTheirDirectory",
     "",
     false,
     false,
     true,
     {{"a.TOV", "a.TOV"},
      {"b.tov", "b.tov"},
      {"c.txt", "c.txt"},
      {"ov", "ov"},
      {"d", "d"},
      {"d/e.tov", "e.tov"},
      {"d/h.txt", "h.txt"},
      {"d/f", "f"},
      {"d/f/g.TOV", "g.TOV"}}},
    {"DirectoriesOnly", "/", false, false, false, {{"d", "d"}}},
    {"DirectoriesOnlyRecursiveFullPath",
     "/",
     true,
     false,
     true,
     {{"d", "ROOT/d"}, {"d/f", "ROOT/d/f"}}},
};

class ListingTest : public DirectoryTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingTest, ReportsMatchingEntriesInListingOrder) {
  const ListingCase& c = GetParam();
  auto expected = c.expected;
  for (auto& entry : expected) {
    // The root's path is known only at run time. Searching backwards from position 0 can match
    // only at the very start, so "ROOT" elsewhere in a text would stay.
    if (entry.second.rfind("ROOT", 0) == 0) entry.second.replace(0, 4, mRoot);
  }
  // The element put in beforehand shows that results are appended and that the list is not cleared
  // first.
  Strings files = {"kept"};
  EXPECT_TRUE(Utils::getDirectoryFiles(mRoot, files, c.extension, c.fullPath, c.keepExtension,
                                       c.recursive));
  Strings wanted = inListingOrder(expected);
  wanted.push_front("kept");
  EXPECT_EQ(files, wanted);
}

// The lambda makes each case's name part of the test's name, so names must be unique and consist
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Tree, ListingTest, ::testing::ValuesIn(sListingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryTest, SubdirectoriesAreTheDirectoriesOnlyListing) {
  Strings viaFiles;
  Strings viaSubdirectories;
  EXPECT_TRUE(Utils::getDirectoryFiles(mRoot, viaFiles, "/", true, true, true));
  EXPECT_TRUE(Utils::getSubdirectories(mRoot, viaSubdirectories, true, true));
  EXPECT_EQ(viaSubdirectories, viaFiles);
  // The order can be written out here without sorting, because each directory of the tree has at
  // most one subdirectory.
  EXPECT_EQ(viaSubdirectories, (Strings{mRoot + "/d", mRoot + "/d/f"}));
}

// Following "." or ".." during recursion would report extra entries or never come to an end. The
// single chain d1/d2 also makes the expected order independent of the file system.
TEST_F(DirectoryTest, NestedSubdirectoriesAppearOnceEachWithoutDotEntries) {
  const std::string top = mDir.path() + "/nest";
  makeDirectory(top);
  makeDirectory(top + "/d1");
  makeDirectory(top + "/d1/d2");
  Strings found;
  EXPECT_TRUE(Utils::getSubdirectories(top, found, false, true));
  EXPECT_EQ(found, (Strings{"d1", "d2"}));
}

TEST_F(DirectoryTest, MissingDirectoryListsNothing) {
  Strings files = {"kept"};
  EXPECT_FALSE(Utils::getDirectoryFiles(mRoot + "/absent", files, "", false, false, false));
  // A regular file given as the directory fails just like a missing path, and none of the three
  // failing calls touches the list.
  EXPECT_FALSE(Utils::getDirectoryFiles(mRoot + "/c.txt", files, "", false, false, true));
  EXPECT_FALSE(Utils::getSubdirectories(mRoot + "/absent", files, true, true));
  EXPECT_EQ(files, Strings{"kept"});
}

struct ExistsCase {
  const char* name;
  const char* relative;
  int outcome;  // 0: returns, 1: non-existent, 2: unreadable
  const char* message;
};

void PrintTo(const ExistsCase& c, std::ostream* out) { *out << c.name; }

// "/c.txt/x" goes through a regular file, which the system reports as ENOTDIR rather than ENOENT,
// and still counts as non-existent. "/c.txt" itself exists but cannot be listed, so it is
// unreadable.
const ExistsCase sExistsCases[] = {
    {"Directory", "/d", 0, ""},
    {"Missing", "/nothing", 1, "Non-existent directory: "},
    {"RegularFile", "/c.txt", 2, "Unreadable directory: "},
    {"InsideFile", "/c.txt/x", 1, "Non-existent directory: "},
};

class DirExistsTest : public DirectoryTest, public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(DirExistsTest, ThrowsTheExceptionForWhatIsThere) {
  const std::string path = mRoot + GetParam().relative;
  // Stays 0 when nothing is thrown. An exception of another type is not caught here and fails the
  // test through GoogleTest.
  int outcome = 0;
  std::string message;
  std::string carried;
  try {
    Utils::dirExists(path);
  } catch (const Utils::NonExistentDirException& e) {
    outcome = 1;
    message = e.what();
    carried = e.path();
  } catch (const Utils::UnreadableDirException& e) {
    outcome = 2;
    message = e.what();
    carried = e.path();
  }
  EXPECT_EQ(outcome, GetParam().outcome);
  // Without an exception there is neither message nor path to compare, so the message column of
  // such a case goes unused.
  if (outcome != 0) {
    EXPECT_EQ(message, GetParam().message + path);
    EXPECT_EQ(carried, path);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DirExistsTest, ::testing::ValuesIn(sExistsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Binding the copies to std::runtime_error references compiles only with public inheritance, and
// the checks on the copies show that both message and path survive copying.
TEST(DirectoryExceptionTest, ExceptionsAreRuntimeErrorsAndCopyable) {
  const Utils::NonExistentDirException missing("/x/y");
  const Utils::NonExistentDirException missingCopy(missing);
  const Utils::UnreadableDirException unreadable("/z");
  const Utils::UnreadableDirException unreadableCopy(unreadable);
  const std::runtime_error& base1 = missingCopy;
  const std::runtime_error& base2 = unreadableCopy;
  EXPECT_STREQ(base1.what(), "Non-existent directory: /x/y");
  EXPECT_STREQ(base2.what(), "Unreadable directory: /z");
  EXPECT_EQ(missingCopy.path(), "/x/y");
  EXPECT_EQ(unreadableCopy.path(), "/z");
}

class UnreadableDirectoryTest : public DirectoryTest {
 protected:
  void SetUp() override {
    // The base must run first, as it sets mRoot and creates d/f, which the next two lines build
    // on.
    DirectoryTest::SetUp();
    // Mode 0 keeps out ordinary users but not root, hence the detour through runUnprivileged in
    // the tests below.
    makeDirectory(mRoot + "/locked", 0);
    // Two levels down, so a flat listing for ".tov" that entered subdirectories would give itself
    // away by reporting it.
    makeFile(mRoot + "/d/f/zz.tov");
  }
};

TEST_F(UnreadableDirectoryTest, DirExistsCallsItUnreadable) {
  const std::string path = mRoot + "/locked";
  const auto lines = runUnprivileged([&] {
    try {
      Utils::dirExists(path);
      return std::vector<std::string>{"returned"};
    } catch (const Utils::UnreadableDirException& e) {
      return std::vector<std::string>{"unreadable", e.what()};
    } catch (const std::exception& e) {
      return std::vector<std::string>{"other", e.what()};
    }
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"unreadable", "Unreadable directory: " + path}));
}

TEST_F(UnreadableDirectoryTest, RecursionStopsThereAndKeepsWhatCameBefore) {
  const auto lines = runUnprivileged([&] {
    Strings found;
    const bool ok = Utils::getSubdirectories(mRoot, found, false, true);
    std::vector<std::string> out{ok ? "true" : "false"};
    out.insert(out.end(), found.begin(), found.end());
    return out;
  });
  // Everything up to the locked directory's own entry, in listing order, and nothing after.
  std::vector<std::pair<std::string, std::string>> all = {
      {"d", "d"}, {"d/f", "f"}, {"locked", "locked"}};
  std::vector<std::string> expected{"false"};
  // Where "locked" falls depends on the file system. Listed first it leaves just "false",
  // "locked"; listed after d the result is "false", "d", "f", "locked".
  for (const std::string& text : inListingOrder(all)) {
    expected.push_back(text);
    if (text == "locked") break;
  }
  EXPECT_EQ(lines, expected);

  Strings asRoot;
  // Root is not held back by the permission bits, so the same call succeeds in this process. For
  // an ordinary user the check would fail and is left out.
  if (::geteuid() == 0) {
    EXPECT_TRUE(Utils::getSubdirectories(mRoot, asRoot, false, true)) << "root itself can list it";
  }
}

// The call returns true although a locked directory lies in the root, since without recursion its
// contents are not needed.
TEST_F(UnreadableDirectoryTest, FlatListingDoesNotEnterIt) {
  const auto lines = runUnprivileged([&] {
    Strings found;
    const bool ok = Utils::getDirectoryFiles(mRoot, found, ".tov", false, true, false);
    std::vector<std::string> out{ok ? "true" : "false"};
    out.insert(out.end(), found.begin(), found.end());
    return out;
  });
  std::vector<std::string> expected{"true"};
  for (const std::string& text : inListingOrder({{"a.TOV", "a.TOV"}, {"b.tov", "b.tov"}})) {
    expected.push_back(text);
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace Orvane::TestSupport
