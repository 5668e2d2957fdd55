// Walks as a backup server makes them, step by step, with the directory the walk
// order hands out next after each: depth-first either way round, a jump elsewhere,
// two connections taking turns in one tree, and subdirectories removed or renamed.
#include "fsops/walk_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::testing {
namespace {

// One call on a walk order with its input and the answer it must give. Answers are kept as text so
// that a single field serves yes or no, a directory and a count.
struct Step {
  enum Op { kAsk, kList, kRead, kFail, kTake, kNeedsOpen, kSize } op;
  std::string dir;                  // kAsk, kList, kRead, kFail, kNeedsOpen
  std::vector<std::string> names;   // kList, kRead
  std::string expect;               // kTake: the directory handed out ("" none);
                                    // kAsk, kNeedsOpen: "yes" or "no"; kSize: a count
  int who = 0;                      // which connection's walk order
};

Step Ask(std::string dir, bool expected, int who = 0) { return {Step::kAsk, dir, {}, expected ? "yes" : "no", who}; }
Step List(std::string dir, std::vector<std::string> names, int who = 0) { return {Step::kList, dir, names, "", who}; }
// Read, Fail, NeedsOpen and Size take no connection, so they act on the first walk order.
Step Read(std::string dir, std::vector<std::string> names) { return {Step::kRead, dir, names, ""}; }
Step Fail(std::string dir) { return {Step::kFail, dir, {}, ""}; }
Step Take(std::string expect, int who = 0) { return {Step::kTake, "", {}, expect, who}; }
Step NeedsOpen(std::string dir, bool expected) { return {Step::kNeedsOpen, dir, {}, expected ? "yes" : "no"}; }
Step Size(std::size_t size) { return {Step::kSize, "", {}, std::to_string(size)}; }

struct WalkCase {
  const char* name;
  std::vector<Step> steps;
};

// Names(3) gives d0, d1, d2. The order matters, because a fresh walk hands out the last name
// first.
std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("d" + std::to_string(i));
  return names;
}

// Each case is a script played against fresh walk orders, so a failing step can upset the later
// steps of its own case but not another case.
TEST(WalkOrderTest, Walks) {
  // In the first case, reading t/c/ ahead puts its y and x before the siblings b and a, which is
  // what makes the walk depth-first. In the second, the request for t/a/ while t/c/ was expected
  // turns the direction round, so p comes before q. Sizes count the directories still known, the
  // starting one included: once t/b/ is asked for in the third case, t/c/ and its x are dropped
  // and t/, t/b/ and t/a/ make 3.
  const std::vector<WalkCase> cases = {
      {"depth-first, last first",
       {Ask("t/", false), List("t/", {"a", "b", "c"}), Take("t/c/"), Read("t/c/", {"x", "y"}),
        Take("t/c/y/"), Take("t/c/x/"), Take("t/b/"), Take("t/a/"), Take("")}},
      {"the walk shows it starts with the first",
       {Ask("t/", false), List("t/", {"a", "b", "c"}), Take("t/c/"), Ask("t/a/", true), Take("t/b/"),
        List("t/a/", {"p", "q"}), Take("t/a/p/"), Take("t/a/q/"), Take("")}},
      {"a request passes what lies before it",
       {Ask("t/", false), List("t/", {"a", "b", "c"}), Take("t/c/"), Read("t/c/", {"x"}),
        Ask("t/b/", true), Size(3), Take("t/a/"), Take("")}},
      {"a jump elsewhere starts afresh",
       {Ask("t/", false), List("t/", {"a", "b"}), Take("t/b/"), Ask("u/", false), Size(1), Take(""),
        List("u/", {"p"}), Take("u/p/"), Ask("t/b/", false), Size(1)}},
      {"two connections take turns in one tree",
       {Ask("t/", false, 0), List("t/", {"x", "y", "z"}, 0), Take("t/z/", 0), Take("t/y/", 0),
        Ask("t/z/", false, 1), List("t/z/", {"m"}, 1), Take("t/z/m/", 1),
        Ask("t/y/", true, 0), Take("t/x/", 0), Take("", 0),
        Ask("t/x/", true, 0), Ask("t/y/", false, 1), Take("", 1)}},
      {"a subdirectory removed before it was read ahead",
       {Ask("t/", false), List("t/", {"a", "b", "c"}), Take("t/c/"), Fail("t/c/"), Take("t/b/"),
        Ask("t/b/", true), Size(3), Take("t/a/")}},
      {"a subdirectory renamed after it was read ahead",
       {Ask("t/", false), List("t/", {"a", "b"}), Take("t/b/"), Read("t/b/", {"q"}), Take("t/b/q/"),
        Ask("t/b2/", false), Size(1), Take("")}},
      {"a listing that differs from what was read ahead replaces it",
       {Ask("t/", false), List("t/", {"a"}), Take("t/a/"), Read("t/a/", {"p", "q"}), Ask("t/a/", true),
        List("t/a/", {"q", "r"}), Take("t/a/r/"), Take("t/a/q/"), Take("")}},
      {"a listing like what was read ahead keeps what lies beneath",
       {Ask("t/", false), List("t/", {"a"}), Take("t/a/"), Read("t/a/", {"p"}), Take("t/a/p/"),
        Ask("t/a/", true), List("t/a/", {"p"}), Take(""), Size(3)}},
      {"names the walk cannot ask for are left out",
       {Ask("t/", false), List("t/", {"back\\slash", "..", ".", ""}), Take(""), Size(1)}},
      {"a parent is needed open while subdirectories are ahead",
       {Ask("t/", false), List("t/", {"a"}), NeedsOpen("t/", true), Take("t/a/"), NeedsOpen("t/", false),
        Read("t/a/", {"p"}), NeedsOpen("t/a/", true)}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One order for each connection. They share nothing, so in the case with turns the second
    // connection can be handed t/z/m/ while the first goes on with t/x/.
    WalkOrder orders[2];
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      WalkOrder& order = orders[step.who];
      switch (step.op) {
        case Step::kAsk:
          // Asked also moves the walk to that directory, so the call matters to later steps as
          // well as for its answer.
          EXPECT_EQ(order.Asked(step.dir) ? "yes" : "no", step.expect);
          break;
        case Step::kList:
          order.Listed(step.dir, step.names);
          break;
        case Step::kRead:
          // The last argument tells whether the directory could be read; the kFail step passes
          // false with no names, and the directory then drops out of the count.
          order.ReadAhead(step.dir, step.names, true);
          break;
        case Step::kFail:
          order.ReadAhead(step.dir, {}, false);
          break;
        case Step::kTake: {
          // Taking changes the state: the same directory is not handed out again by the next call.
          // An empty result is compared as "".
          const auto next = order.TakeNext();
          EXPECT_EQ(next ? next->dir : "", step.expect);
          if (next) {
            // The parts must join up to the whole, as in "t/c/" + "y" + "/" for "t/c/y/".
            EXPECT_EQ(next->parent + next->name + "/", next->dir);
          }
          break;
        }
        case Step::kNeedsOpen:
          EXPECT_EQ(order.NeedsOpen(step.dir) ? "yes" : "no", step.expect);
          break;
        case Step::kSize:
          EXPECT_EQ(std::to_string(order.Size()), step.expect);
          break;
      }
    }
  }
}

TEST(WalkOrderTest, ItHandsOutNoFurtherAheadThanItsLimit) {
  WalkOrder order;
  order.Asked("t/");
  // Ten names more than the limit, so that it is the limit and not a lack of directories that
  // stops the handing out.
  order.Listed("t/", Names(static_cast<int>(WalkOrder::kAheadLimit) + 10));
  for (std::size_t i = 0; i < WalkOrder::kAheadLimit; ++i) ASSERT_TRUE(order.TakeNext()) << i;
  EXPECT_FALSE(order.TakeNext());
  // This name is tied to the limit: with 64, Names(74) ends in d73, the first one handed out.
  // Check it when the limit changes.
  order.Asked("t/d73/");  // the walk moves on: room again
  EXPECT_TRUE(order.TakeNext());
}

TEST(WalkOrderTest, AReadAheadOfTooManySubdirectoriesWaitsForItsListing) {
  WalkOrder order;
  order.Asked("t/");
  order.Listed("t/", {"big"});
  ASSERT_TRUE(order.TakeNext());
  // One name over the limit is enough for the whole list to be left out, rather than cut short.
  order.ReadAhead("t/big/", Names(static_cast<int>(WalkOrder::kChildrenLimit) + 1), true);
  // "big" was the only subdirectory and is already taken, so anything handed out here would have
  // to come from the oversized list.
  EXPECT_FALSE(order.TakeNext());
  // The two are t/ and t/big/ itself, which stays known without its children.
  EXPECT_EQ(order.Size(), 2u);
}

}  // namespace
}  // namespace orvane::testing
