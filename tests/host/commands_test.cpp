#include "commands.h"

#include <gtest/gtest.h>

namespace tamblet {
namespace {

TEST(Commands, UnknownNameIsNotInTheTable) {
  const auto table = build_command_table({});
  EXPECT_EQ(find_command(table, "rm_rf"), nullptr);
  EXPECT_EQ(unknown_command_error("rm_rf"), "command rm_rf not found");
}

}  // namespace
}  // namespace tamblet
