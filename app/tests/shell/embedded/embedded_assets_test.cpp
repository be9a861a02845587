// The web interface as embedded at build time: every entry is found by bisection and decompresses.
#include <gtest/gtest.h>

#include <string_view>

#include "shell/core/assets.h"

namespace tavo::shell {
namespace {

TEST(AssetLookup, TheBuiltTableIsSortedAndEveryEntryDecompresses) {
  auto table = embedded_assets();
  ASSERT_GT(table.size(), 0u);
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(std::string_view(table[i - 1].path), std::string_view(table[i].path));
    }
    auto bytes = decompress_asset(table[i]);
    ASSERT_TRUE(bytes) << table[i].path;
    EXPECT_EQ(bytes->size(), table[i].raw_size);
  }
}

}  // namespace
}  // namespace tavo::shell
