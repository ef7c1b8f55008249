// The sample configuration root in examples/config-root stays valid, and its
// JSON and CSD tables describe the same resources.
#include <gtest/gtest.h>

#include "config/fresh.hpp"

using namespace vantrell_config;

// Loads the sample root, whose configuration names JSON tables. It then reloads the tables from
// the CSD file in the same root and requires equal PCT and FCT lists.
TEST(SampleRoot, LoadsAndBothTableFormsAgree) {
  const std::filesystem::path root = std::filesystem::path(VANTRELL_SOURCE_DIR) / "examples" / "config-root";
  auto loaded = fresh::FreshConfigInner::load_from(root);
  ASSERT_TRUE(loaded.ok()) << loaded.error().full();
  const Config& config = loaded->config;
  EXPECT_EQ(ident_view(config.good_morning.tranid), "MENU");
  // The map folder comes back resolved against the root path, not as written relative to it.
  EXPECT_EQ(config.map_folder, root.string() + "/maps");
  ASSERT_NE(config.table_sources.json(), nullptr);

  auto json_tables = config.load_tables();
  ASSERT_TRUE(json_tables.ok()) << json_tables.error().full();
  EXPECT_EQ(json_tables->pct.size(), 3u);
  EXPECT_EQ(json_tables->fct.size(), 2u);

  // A copy with only the table form switched to CSD, so any difference in the loaded tables comes
  // from the form alone.
  Config csd_config = config;
  csd_config.table_sources.form = Tables::Csd{{root / "tables" / "resources.csd"}};
  auto csd_tables = csd_config.load_tables();
  ASSERT_TRUE(csd_tables.ok()) << csd_tables.error().full();
  EXPECT_EQ(csd_tables->pct, json_tables->pct);
  EXPECT_EQ(csd_tables->fct, json_tables->fct);
}
