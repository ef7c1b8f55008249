// The catalog of a data folder: the clusters, alternate indexes and paths
// that `vantrell-files idcams` defined there, kept in one JSON file,
// "<data_path>vantrell.catalog.json":
//
//   {"format": "vantrell-catalog 1",
//    "clusters": [{"name": "DEMO.INVENTORY", "keys": {"length": 6, "offset": 0},
//                  "recordsize": {"average": 80, "maximum": 80}}],
//    "alternate_indexes": [{"name": "DEMO.INVENTORY.AIX", "relate": "DEMO.INVENTORY",
//                           "keys": {"length": 30, "offset": 6}, "unique": false, "upgrade": true}],
//    "paths": [{"name": "DEMO.INVENTORY.PATH", "pathentry": "DEMO.INVENTORY.AIX"}]}
//
// The data file of a cluster is "<data_path><name>.dat" (the bdb handler's
// name); its alternate indexes are its key files ".1", ".2", ... in the
// order of "alternate_indexes". A FILE definition that gives no key and no
// record size takes them from here (see resolve()). The file is replaced
// whole on every change (a new file renamed over the old one), so readers
// never see half of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace vantrell_config::catalog {

inline constexpr const char* FILE_NAME = "vantrell.catalog.json";
inline constexpr const char* FORMAT = "vantrell-catalog 1";

struct Key {
  uint32_t length = 0;
  uint32_t offset = 0;  // from 0, as IDCAMS KEYS gives it
  bool operator==(const Key&) const = default;
};

struct Cluster {
  std::string name;
  Key key;
  uint32_t average = 0;  // RECORDSIZE(average maximum)
  uint32_t maximum = 0;
  bool operator==(const Cluster&) const = default;
};

struct AlternateIndex {
  std::string name;
  std::string relate;  // the base cluster
  Key key;
  bool unique = false;
  bool upgrade = true;
  bool operator==(const AlternateIndex&) const = default;
};

struct Path {
  std::string name;
  std::string entry;  // PATHENTRY: an alternate index, or a cluster
  bool operator==(const Path&) const = default;
};

struct Catalog {
  std::vector<Cluster> clusters;
  std::vector<AlternateIndex> alternates;
  std::vector<Path> paths;

  const Cluster* cluster(const std::string& name) const;
  const AlternateIndex* alternate(const std::string& name) const;
  const Path* path(const std::string& name) const;
  // The alternate indexes over `cluster`, in definition order: its key
  // files ".1", ".2", ...
  std::vector<const AlternateIndex*> alternates_of(const std::string& cluster) const;
  // Whether any entry of any kind has this name.
  bool has(const std::string& name) const;
  bool operator==(const Catalog&) const = default;
};

// "<data_path>vantrell.catalog.json".
std::string file_of(const std::string& data_path);

// Reads the catalog file; one that does not exist is an empty catalog. The
// error names the file and what is wrong in it.
vantrell::Result<Catalog> read(const std::string& file);
vantrell::Result<Catalog> parse(const std::string& json_text);
std::string to_json(const Catalog& catalog);
// Writes it whole under a temporary name, syncs it and renames it over the
// file (then syncs the folder).
vantrell::Result<void> write(const std::string& file, const Catalog& catalog);

// A data set name as IDCAMS takes it: 1 to 44 characters, qualifiers
// separated by ".", each beginning with a letter or one of @ # $ and holding
// letters, digits, @ # $ and "-" (a qualifier may be longer than the 8
// characters of the mainframe: INVENTORY). Nothing else can reach the data
// folder as part of a path.
bool valid_name(const std::string& name);

// What a FILE over the data set `dsname` opens: the indexed cluster, its
// alternate keys (its key files, in order), and which key the file uses (0:
// the cluster's own key; n: the n-th alternate, when `dsname` is a path over
// an alternate index).
struct Resolved {
  Cluster cluster;
  std::vector<AlternateIndex> alternates;
  uint32_t keyindex = 0;
  Key key;  // the key the file uses
};
// Empty when the catalog does not know `dsname`; an error when it knows it
// as something a file cannot be opened over.
vantrell::Result<std::optional<Resolved>> resolve(const Catalog& catalog, const std::string& dsname);

}  // namespace vantrell_config::catalog
