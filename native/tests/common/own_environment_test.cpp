/*
 * Checks that variables the program sets for itself are visible in its own process but left out of
 * the environment its children get, while the user's variables pass through. Both helpers ask for
 * the child environment afresh, so they see each change made before the call. The tests leave
 * their variables set, so each uses names of its own.
 */
#include "common/own_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace orvex {
namespace {

bool passed_on(const std::string& entry) {
  auto entries = child_environment();
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

bool passes_any_value_of(const std::string& name) {
  auto entries = child_environment();
  // The "=" ends the match at the whole name, so "ORVEX_TEST_OWNER=theirs" is no value of
  // ORVEX_TEST_OWN.
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

TEST(OwnEnvironment, OursIsSetForThisProcessAndKeptFromChildren) {
  ::setenv("ORVEX_TEST_NEIGHBOUR", "kept", 1);
  set_own_environment_variable("ORVEX_TEST_OWN", "48");
  EXPECT_STREQ(std::getenv("ORVEX_TEST_OWN"), "48");
  EXPECT_FALSE(passes_any_value_of("ORVEX_TEST_OWN"));
  // A variable whose name only starts with ours is someone else's.
  ::setenv("ORVEX_TEST_OWNER", "theirs", 1);
  EXPECT_TRUE(passed_on("ORVEX_TEST_OWNER=theirs"));
  EXPECT_TRUE(passed_on("ORVEX_TEST_NEIGHBOUR=kept"));
  auto names = own_environment_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "ORVEX_TEST_OWN"), names.end());
}

TEST(OwnEnvironment, AValueTheUserSetStaysAndIsPassedOn) {
  ::setenv("ORVEX_TEST_USERS", "their value", 1);
  set_own_environment_variable("ORVEX_TEST_USERS", "ours");
  EXPECT_STREQ(std::getenv("ORVEX_TEST_USERS"), "their value");
  EXPECT_TRUE(passed_on("ORVEX_TEST_USERS=their value"));
  auto names = own_environment_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "ORVEX_TEST_USERS"), names.end());
}

}  // namespace
}  // namespace orvex
