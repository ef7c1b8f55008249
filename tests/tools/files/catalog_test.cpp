// The catalog of a data folder: written and read back, a hand-edited one
// that is wrong says where, and the data set a FILE names resolves to the
// cluster and key it opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "config/catalog.hpp"

namespace vantrell_config::catalog {
namespace {

// Builds a catalog that covers every case resolve() distinguishes: two clusters, three alternate
// indexes of which two relate to PROD.CUST with PROD.ORD.AIX defined between them, a path to an
// alternate index, a path that names a cluster directly, and a path whose target is defined
// nowhere.
Catalog sample() {
  Catalog c;
  c.clusters = {{"PROD.CUST", {8, 0}, 80, 80}, {"PROD.ORDERS", {10, 0}, 100, 300}};
  c.alternates = {{"PROD.CUST.AIX1", "PROD.CUST", {4, 8}, false, true},
                  {"PROD.ORD.AIX", "PROD.ORDERS", {8, 10}, false, true},
                  {"PROD.CUST.AIX2", "PROD.CUST", {20, 12}, true, true}};
  c.paths = {{"PROD.CUST.PATH2", "PROD.CUST.AIX2"}, {"PROD.CUST.ALIAS", "PROD.CUST"}, {"BROKEN.PATH", "GONE.AIX"}};
  return c;
}

TEST(Catalog, WrittenWholeAndReadBack) {
  char tmpl[] = "/tmp/vtcatalog-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string file = file_of(std::string(tmpl) + "/");
  // A catalog that was never written reads back successfully as an empty one, so a fresh data
  // folder needs no catalog file before its first write.
  auto empty = read(file);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->clusters.empty());
  ASSERT_TRUE(write(file, sample()).ok());
  auto back = read(file);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // The whole catalog is compared, so any field that write() drops or read() misreads fails here.
  EXPECT_EQ(*back, sample());
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmpl), {}), 1);
  std::filesystem::remove_all(tmpl);
}

TEST(Catalog, AWrongCatalogSaysWhere) {
  struct Case {
    const char* text;
    const char* says;
  };
  // Each expected message is a fragment looked up with find(), so the full error may add context
  // around it, such as the element index and field name that locate the fault.
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {R"({"clusters": []})", "format"},
      {R"({"format": "vantrell-catalog 1", "clusters": {}})", "\"clusters\" must be an array"},
      {R"({"format": "vantrell-catalog 1", "clusters": [{"name": "A", "keys": {"length": 8}}]})",
       "clusters[0].keys: \"offset\""},
      {R"({"format": "vantrell-catalog 1", "clusters": [{"name": "A", "keys": {"length": -1, "offset": 0}}]})",
       "clusters[0].keys: \"length\""},
      {R"({"format": "vantrell-catalog 1", "alternate_indexes": [{"name": "X", "keys": {"length": 1, "offset": 0}}]})",
       "alternate_indexes[0]: \"relate\""},
      {R"({"format": "vantrell-catalog 1", "paths": [{"name": "P", "pathentry": 7}]})", "paths[0]: \"pathentry\""},
      {R"({"format": "vantrell-catalog 1", "clusters": [)", "parse error"},
  };
  for (const auto& c : cases) {
    // The trace names the offending catalog text when an expectation fails inside the loop.
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
  }
}

TEST(Catalog, ADataSetResolvesToItsClusterAndKey) {
  const Catalog c = sample();
  auto cluster = resolve(c, "PROD.CUST");
  ASSERT_TRUE(cluster.ok());
  ASSERT_TRUE(cluster->has_value());
  EXPECT_EQ((*cluster)->cluster.name, "PROD.CUST");
  EXPECT_EQ((*cluster)->keyindex, 0u);
  EXPECT_EQ((*cluster)->key, (Key{8, 0}));
  // Its key files, in definition order (the other cluster's AIX between them
  // is not one of them).
  ASSERT_EQ((*cluster)->alternates.size(), 2u);
  EXPECT_EQ((*cluster)->alternates[1].name, "PROD.CUST.AIX2");

  auto path = resolve(c, "PROD.CUST.PATH2");
  ASSERT_TRUE(path.ok() && path->has_value());
  EXPECT_EQ((*path)->cluster.name, "PROD.CUST");
  // PROD.CUST.AIX2 is the second of PROD.CUST's alternates, and the primary key takes index 0, so
  // its key index is 1 + 1 = 2.
  EXPECT_EQ((*path)->keyindex, 2u);
  EXPECT_EQ((*path)->key, (Key{20, 12}));

  auto alias = resolve(c, "PROD.CUST.ALIAS");
  ASSERT_TRUE(alias.ok() && alias->has_value());
  EXPECT_EQ((*alias)->keyindex, 0u);

  // An unknown name is not an error: the result is ok but holds no value.
  auto unknown = resolve(c, "NOT.THERE");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());

  // An alternate index named directly, rather than through a path, is refused with an error.
  auto aix = resolve(c, "PROD.CUST.AIX1");
  ASSERT_FALSE(aix.ok());
  EXPECT_NE(aix.error().message().find("name a path"), std::string::npos);
  // A path whose alternate index is missing fails, and the message names that missing index.
  auto broken = resolve(c, "BROKEN.PATH");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message().find("GONE.AIX"), std::string::npos);
}

}  // namespace
}  // namespace vantrell_config::catalog
