/*
 * Drives one space through fifteen stages of adding, removing, linking, listing, flattening and
 * selecting, and compares its answers with the expected tags. The stages share that space and
 * build on each other: later ones start from what earlier ones left, so moving or dropping a step
 * changes what the rest must expect. A failed check logs an error and turns the result to false,
 * but the run goes on, so a single early fault can log several errors.
 */
#pragma once

// The self-check's run, kept as a template over the space type so that a test can
// run the very same stages on a space with a planted fault. The library instantiates
// it for Space only.

#include <orvane/logs/Filter.h>
#include <orvane/logs/Pipeline.h>
#include <orvane/tagspace/InvalidNodeException.h>
#include <orvane/tagspace/Test.h>
#include <orvane/tagspace/UnitTest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::TagSpace {

// SpaceT must be default-constructible and offer the members called below with the same
// signatures. A subclass of Space qualifies even where it only inherits them.
template <class SpaceT>
bool UnitTest::run() {
  using TagList = std::list<std::string>;

  // The space learns the tag, group and family from the object itself, as addTest() is given
  // nothing else; these three names therefore decide the tree that the stages expect. run() never
  // executes a sample, so its result and weight carry no meaning here.
  class SampleTest : public Tests::Test<int> {
   public:
    SampleTest(const std::string& tag, const std::string& group, const std::string& family)
        : mTag(tag), mGroup(group), mFamily(family) {}
    // A copy is a fresh test: not aborted, no listeners, no input.
    SampleTest(const SampleTest& other)
        : Tests::Test<int>(), mTag(other.mTag), mGroup(other.mGroup), mFamily(other.mFamily) {}
    ~SampleTest() override {}

    bool prerequisitesSatisfied() override { return true; }
    int exec() override { return 42; }
    int weight() override { return 1; }
    std::string tag() override { return mTag; }
    std::string group() override { return mGroup; }
    std::string family() override { return mFamily; }
    // The copy is allocated with new and belongs to the caller.
    Tests::Test<int>* duplicate() override { return new SampleTest(*this); }

   private:
    std::string mTag;
    std::string mGroup;
    std::string mFamily;
  };

  // The filter and pipeline are declared first so that they outlive the space, whose
  // destructor still sends a message through them.
  Logs::Pipeline pipeline(&mLog);
  // The space's messages reach the filter first, which is built on the pipeline, which in turn is
  // built on mLog.
  Logs::Filter filter(&pipeline, Logs::WARNING);
  // Held by pointer so that the space can be torn down at a chosen point, before run() returns.
  auto space = std::make_unique<SpaceT>();
  space->addListener(&filter);

  bool result = true;
  debug("Starting Orvane::TagSpace::UnitTest.");

  // The tree under test: family1 holds group1 and group2, group1 holds test1A and test1B, and
  // group2 holds test2C.
  const std::string test1A = "test1A", test1B = "test1B", test2C = "test2C";
  const std::string group1 = "group1", group2 = "group2", family1 = "family1";
  const std::string aShortcut = "aShortcut", all = "all";
  // The samples stay owned here; the space is handed raw pointers only. Each object must therefore
  // outlive the addTest() call that takes it, and the same object can be added again after a
  // removal, as stage 4 does with test1A.
  auto sample1A = std::make_unique<SampleTest>(test1A, group1, family1);
  auto sample1B = std::make_unique<SampleTest>(test1B, group1, family1);
  auto sample2C = std::make_unique<SampleTest>(test2C, group2, family1);
  // The order matters: stage 9 adds these names to a shortcut in one call, and later stages check
  // positions that follow from it.
  const TagList allTestNames{test1A, test1B, test2C};

  auto fail = [&](const std::string& message) {
    result = false;
    error(message);
  };
  // The condition is inverted compared with an assertion: true means failure. A call inside the
  // condition is evaluated before check() is entered, so an exception from it is not turned into a
  // failed check.
  auto check = [&](bool failed, const char* message) {
    if (failed) fail(message);
  };
  // True when the call returned; any exception becomes the failed check `message`.
  auto guarded = [&](auto&& call, const char* message) {
    // The returned flag lets a caller skip checks on a list that was never filled, so a throwing
    // call logs one error instead of a string of misleading ones.
    try {
      call();
      return true;
    } catch (...) {
      fail(message);
      return false;
    }
  };
  // A list that ends before `index` differs from every expected entry there.
  auto differs = [](const TagList& list, std::size_t index, const std::string& expected) {
    // Without this test std::next would walk past the end of a short list. Counting a missing
    // entry as different also means that a negated use, as in stage 12, passes on an empty list
    // and needs a second check beside it.
    if (index >= list.size()) return true;
    return *std::next(list.begin(), static_cast<std::ptrdiff_t>(index)) != expected;
  };
  // Has no bounds check of its own, so the caller must first make sure that the list is longer
  // than `index`.
  auto entry = [](const TagList& list, std::size_t index) {
    return *std::next(list.begin(), static_cast<std::ptrdiff_t>(index));
  };

  // Stage 1: nothing is defined yet.
  {
    const std::string* tags[] = {&test1A, &group1, &family1, &aShortcut};
    const char* names[] = {"test", "group", "family", "shortcut"};
    for (int i = 0; i < 4; ++i)
      if (space->isDefined(*tags[i]))
        fail(std::string("The ") + names[i] + " tag is defined before it's even added.");
    // The declared type picks the const overload that takes a string, should a member have
    // several. Pointers to members inherited from a base class convert to it as well.
    bool (SpaceT::*const kinds[])(const std::string&)
        const = {&SpaceT::isTest, &SpaceT::isGroup, &SpaceT::isFamily, &SpaceT::isShortcut};
    const char* kindNames[] = {"test", "group", "family", "shortcut"};
    // All sixteen pairs of kind and tag are tried, so a lookup that answers yes for an unknown tag
    // is caught whichever kind it claims.
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i)
        if (((*space).*kinds[k])(*tags[i]))
          fail(std::string("The ") + names[i] + " tag is considered a " + kindNames[k] +
               " before it's even added.");
  }

  // Stage 2: one test.
  guarded([&] { space->addTest(sample1A.get()); }, "Couldn't add test1A.");
  // One addTest() call must create three entries, and each must answer yes to its own kind and no
  // to the other three.
  check(!space->isDefined(test1A), "The test1A tag isn't defined after it was added.");
  check(!space->isDefined(group1), "The group1 tag isn't defined after it was added.");
  check(!space->isDefined(family1), "The family1 tag isn't defined after it was added.");
  check(!space->isTest(test1A), "The test1A tag isn't defined as a test.");
  check(space->isGroup(test1A), "The test1A tag is defined as a group.");
  check(space->isFamily(test1A), "The test1A tag is defined as a family.");
  check(space->isShortcut(test1A), "The test1A tag is defined as a shortcut.");
  check(space->isTest(group1), "The group1 tag is defined as a test.");
  check(!space->isGroup(group1), "The group1 tag isn't defined as a group.");
  check(space->isFamily(group1), "The group1 tag is defined as a family.");
  check(space->isShortcut(group1), "The group1 tag is defined as a shortcut.");
  check(space->isTest(family1), "The family1 tag is defined as a test.");
  check(space->isGroup(family1), "The family1 tag is defined as a group.");
  check(!space->isFamily(family1), "The family1 tag isn't defined as a family.");
  check(space->isShortcut(family1), "The family1 tag is defined as a shortcut.");

  // Stage 3: removing the only test takes its group and family along.
  guarded([&] { space->removeTest(test1A); }, "Couldn't remove test1A.");
  // group1 and family1 had no other members, so the removal has to climb two levels: the test
  // empties the group, and the group then empties the family.
  check(space->isDefined(test1A), "The test1A tag is still defined after removing the test.");
  check(space->isTest(test1A), "The test1A tag is still defined as a test after removal.");
  check(space->isDefined(group1), "The group1 tag is still defined after removing the last test.");
  check(space->isGroup(group1), "The group1 tag is still a group after removing the last test.");
  check(space->isDefined(family1),
        "The family1 tag is still defined after removing the last group.");
  check(space->isFamily(family1),
        "The family1 tag is still a family after removing the last group.");

  // Stage 4: three tests.
  guarded([&] { space->addTest(sample1A.get()); }, "Couldn't add test1A.");
  guarded([&] { space->addTest(sample1B.get()); }, "Couldn't add test1B.");
  // Adding test2C last puts group2 after group1 in family1, the order that stages 10 and 11 check.
  guarded([&] { space->addTest(sample2C.get()); }, "Couldn't add test2C.");
  check(!space->isTest(test1A), "Test1A isn't defined as a test.");
  check(!space->isTest(test1B), "Test1B isn't defined as a test.");
  check(!space->isTest(test2C), "Test2C isn't defined as a test.");
  check(!space->isGroup(group1), "Group1 isn't defined as a group.");
  check(!space->isGroup(group2), "Group2 isn't defined as a group.");
  check(!space->isFamily(family1), "Family1 isn't defined as a family.");

  // Stage 5: an empty shortcut.
  guarded([&] { space->addShortcut(aShortcut); }, "Couldn't add a shortcut.");
  check(!space->isDefined(aShortcut), "The shortcut tag isn't defined after being added.");
  check(space->isTest(aShortcut), "The shortcut tag is defined as a test.");
  check(space->isGroup(aShortcut), "The shortcut tag is defined as a group.");
  check(space->isFamily(aShortcut), "The shortcut tag is defined as a family.");
  check(!space->isShortcut(aShortcut), "The shortcut tag isn't defined as a shortcut.");

  // Stage 6: a shortcut with members.
  guarded([&] { space->addShortcut(all, allTestNames); }, "Couldn't add the 'all' shortcut.");
  // A shortcut that has tests as members must still answer to one kind only, like the empty one in
  // stage 5.
  check(!space->isDefined(all), "The 'all' shortcut tag isn't defined after being added.");
  check(space->isTest(all), "The 'all' shortcut tag is defined as a test.");
  check(space->isGroup(all), "The 'all' shortcut tag is defined as a group.");
  check(space->isFamily(all), "The 'all' shortcut tag is defined as a family.");
  check(!space->isShortcut(all), "The 'all' shortcut tag isn't defined as a shortcut.");

  // Stage 7: removing a shortcut.
  guarded([&] { space->removeShortcut(aShortcut); }, "Couldn't remove a shortcut.");
  check(space->isDefined(aShortcut), "The shortcut tag is still defined after removal.");

  // Stage 8: a placeholder becomes a shortcut.
  guarded([&] { space->addToShortcut(all, aShortcut); },
          "Apparently able to add a nonexistent tag to a shortcut.");
  guarded([&] { space->addShortcut(aShortcut); }, "Couldn't create a shortcut.");

  // Stage 9: shortcut membership.
  guarded([&] { space->addToShortcut(aShortcut, test1A); }, "Couldn't add test1A to a shortcut.");
  // Empties the shortcut again, so that the bulk add below starts from nothing and test1A takes
  // the first place, not a leftover one.
  guarded([&] { space->removeFromShortcut(aShortcut, test1A); },
          "Couldn't remove test1A from a shortcut.");
  guarded([&] { space->addToShortcut(aShortcut, allTestNames); },
          "Couldn't add all test names to a shortcut.");
  guarded([&] { space->removeFromShortcut(aShortcut, test1A); },
          "Couldn't remove test1A from a shortcut.");
  guarded([&] { space->removeFromShortcut(aShortcut, test2C); },
          "Couldn't remove test2C from a shortcut.");
  // test1A is already gone from the shortcut, and the check fails if this call throws: removing an
  // absent member has to be harmless.
  guarded([&] { space->removeFromShortcut(aShortcut, test1A); },
          "Apparently able to remove test1A from a shortcut twice.");
  // The members have gone from test1A, test1B, test2C to test1B alone; group2 now joins at the
  // end. Stages 10 and 11 rely on exactly test1B, group2.
  guarded([&] { space->addToShortcut(aShortcut, group2); }, "Couldn't add group2 to a shortcut.");

  // Stage 10: constituents.
  try {
    // Here the exception is the pass: a test has no constituents to list, so InvalidNodeException
    // is swallowed, while a normal return or any other exception counts as a failure.
    space->getConstituents(test1A);
    fail("Apparently a test tag has constituents.");
  } catch (const InvalidNodeException&) {
  } catch (...) {
    fail("Unexpected error when getting constituents of test1A.");
  }
  {
    TagList list;
    if (guarded([&] { list = space->getConstituents(group1); },
                "Unexpected error when getting constituents of group1.")) {
      check(differs(list, 0, test1A), "The first constituent of group1 is not test1A.");
      check(differs(list, 1, test1B), "The second constituent of group1 is not test1B.");
      // differs() already fails on a list that is too short, so together with this upper bound the
      // three checks demand exactly two entries.
      check(list.size() > 2, "Group1 has more entries than expected.");
    }
  }
  {
    TagList list;
    if (guarded([&] { list = space->getConstituents(family1); },
                "Unexpected error when getting constituents of family1.")) {
      check(differs(list, 0, group1), "The first constituent of family1 is not group1.");
      check(differs(list, 1, group2), "The second constituent of family1 is not group2.");
      // A plain `if` instead of check(), whose arguments would be built even when nothing is
      // wrong: entry(list, 2) would then read past the end of a correct two-entry list.
      if (list.size() > 2) fail("Family1 has more entries than expected.\n    " + entry(list, 2));
    }
  }
  {
    TagList list;
    if (guarded([&] { list = space->getConstituents(aShortcut); },
                "Unexpected error when getting constituents of a shortcut.")) {
      check(differs(list, 0, test1B), "The first constituent of a shortcut is not test1B.");
      check(differs(list, 1, group2), "The second constituent of a shortcut is not group2.");
      check(list.size() > 2, "A shortcut has more entries than expected.");
    }
  }

  // Stage 11: flattening.
  {
    TagList list;
    if (guarded([&] { list = space->flatten(test1A); },
                "Unexpected error when flattening test1A.")) {
      // Unlike getConstituents(), which must throw for a test, flatten() has to accept one and
      // return its own tag.
      check(differs(list, 0, test1A), "A test tag does not flatten to itself.");
      check(list.size() > 1, "A test tag flattens to more than one entry.");
    }
  }
  {
    TagList list;
    if (guarded([&] { list = space->flatten(group1); },
                "Unexpected error when flattening group1.")) {
      check(differs(list, 0, test1A), "The first entry in group1 is not test1A.");
      check(differs(list, 1, test1B), "The second entry in group1 is not test1B.");
      check(list.size() > 2, "There are more entries than expected in group1.");
    }
  }
  {
    TagList list;
    if (guarded([&] { list = space->flatten(family1); },
                "Unexpected error when flattening family1.")) {
      // Depth first through the groups: group1 gives test1A and test1B, then group2 gives test2C.
      check(differs(list, 0, test1A), "The first entry in family1 is not test1A.");
      check(differs(list, 1, test1B), "The second entry in family1 is not test1B.");
      check(differs(list, 2, test2C), "The third entry in family1 is not test2C.");
      if (list.size() > 3)
        fail("There are more entries than expected in family1.\n    " + entry(list, 3));
    }
  }
  {
    TagList list;
    if (guarded([&] { list = space->flatten(aShortcut); },
                "Unexpected error when flattening a shortcut.")) {
      check(differs(list, 0, test1B), "The first entry in a shortcut is not test1B.");
      // The shortcut holds test1B and group2; the group must be replaced by its only test, so
      // group2 itself may not appear.
      check(differs(list, 1, test2C), "The second entry in a shortcut is not test2C.");
      check(list.size() > 2, "There are more entries than expected in a shortcut.");
    }
  }

  // Stage 12: a removed test leaves its group and its shortcuts.
  guarded([&] { space->removeTest(test1B); }, "Couldn't remove test1B.");
  {
    TagList list;
    if (guarded([&] { list = space->getConstituents(group1); },
                "Unexpected error when getting the constituents of group1.")) {
      check(differs(list, 0, test1A), "The first entry in group1 is not test1A.");
      check(list.size() > 1, "A test was removed from the tag space but not from group1.");
    }
  }
  {
    TagList list;
    if (guarded([&] { list = space->getConstituents(aShortcut); },
                "Unexpected error when getting the constituents of a shortcut.")) {
      // Negated: finding test1B still in front is the failure. The next check covers the empty
      // list, which this one lets through.
      check(!differs(list, 0, test1B),
            "A test was removed from the tag space but not from a shortcut.");
      check(differs(list, 0, group2),
            "After removal, the first entry in a shortcut is not group2.");
      check(list.size() > 1, "There are more entries than expected in a shortcut.");
    }
  }

  // Stage 13: a group that loses its last test disappears, from shortcuts too.
  guarded([&] { space->removeTest(test2C); }, "Couldn't remove test2C.");
  // test2C was the only test in group2, so the group goes, and with it the last member of
  // aShortcut. The shortcut itself must survive with an empty list.
  check(space->isGroup(group2), "Group2 has no more entries but still exists.");
  check(!space->getConstituents(aShortcut).empty(),
        "A shortcut should have had an obsolete group removed.");

  // Stage 14: a removed shortcut leaves its parents.
  guarded([&] { space->addToShortcut(aShortcut, all); }, "Couldn't add 'all' to a shortcut.");
  guarded([&] { space->removeShortcut(all); }, "Couldn't remove the 'all' shortcut.");
  check(!space->getConstituents(aShortcut).empty(),
        "A shortcut should have had an obsolete child shortcut removed.");

  // Stage 15: selection.
  check(space->hasSelection(),
        "The tag space claims to have a selection when nothing was selected.");
  // aShortcut exists but has no members by now, so hasSelection() must report that a tag was
  // selected, not that the selection contains tests.
  space->select(aShortcut);
  check(!space->hasSelection(),
        "A tag was selected but the tag space claims to have no selection.");
  space->deselect();
  check(space->hasSelection(),
        "The tag space claims to have a selection even after a deselect() call.");

  debug("Finishing Orvane::TagSpace::UnitTest.");
  // test1A is still registered at this point, as only the other two tests were removed. The
  // samples go first and the space after them, while the filter and pipeline that its destructor
  // needs are still alive.
  sample1A.reset();
  sample1B.reset();
  sample2C.reset();
  space.reset();
  return result;
}

}  // namespace Orvane::TagSpace
