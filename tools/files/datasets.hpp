// The data sets of a configuration root's data folder: their indexed files,
// the catalog that describes them, and the records that go in and out of
// them as flat files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/catalog.hpp"
#include "config/lib.hpp"
#include "support/error.hpp"
#include "tools/files/idcams.hpp"

namespace vantrell::files {

// How a flat file holds its records: one a line (LF or CR LF), or one after
// the other, each exactly the maximum record size.
enum class Layout { Lines, Fixed };

struct Options {
  // The configuration root's folder: a host that serves it holds a lock on
  // it (host/root_lock.hpp).
  std::string root;
  Layout layout = Layout::Lines;
  bool crlf = false;  // unload: end lines with CR LF
  // Flat files of REPRO's INFILE and OUTFILE, by DD name.
  std::map<std::string, std::string> dds;
  // Records written or read in one transaction of the file control: the
  // file is let go between two, so sessions get their turn.
  uint64_t batch = 20000;
  // A flat file whose records take at most this much memory is read whole
  // and loaded in key order; a larger one as its records come.
  uint64_t sort_bytes = uint64_t{1} << 30;
};

// What one load (or REPRO into a cluster) did.
struct LoadCount {
  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t replaced = 0;
  uint64_t refused = 0;
  bool failed = false;  // stopped before the end (the reason was said)
};

class DataFolder {
 public:
  // The root's configuration: its [files] data_path and handler.
  static Result<DataFolder> open(const vantrell_config::Config& config, Options options);

  // The IDCAMS statements of `text` (from `source`, for messages), in order;
  // each statement's condition code is reported. Returns the highest
  // condition code (MAXCC): 0 when everything was done.
  int run_idcams(const std::string& text, const std::string& source);

  // Loads the records of the flat file `flat` into the cluster (or path)
  // `dataset` through the runtime's file control. Reports each refused
  // record with its number and the counts.
  LoadCount load(const std::string& dataset, const std::string& flat, uint64_t skip = 0,
                 std::optional<uint64_t> count = std::nullopt, bool replace = false);
  // Writes the records of `dataset` in key order into the flat file `flat`.
  // The number of records, or the reason.
  Result<uint64_t> unload(const std::string& dataset, const std::string& flat, uint64_t skip = 0,
                          std::optional<uint64_t> count = std::nullopt);

  // Runs `work` in a child process that has the runtime's file control set
  // up for the data set `dataset` (load and unload run there); its exit
  // status.
  int in_session(const std::string& dataset, const std::function<int()>& work);

  const std::string& catalog_file() const { return catalog_file_; }
  // "<data_path><name>.dat" (no extension with the vsam handler).
  std::string data_file(const std::string& cluster) const;

 private:
  int execute(const Command& command, const std::string& what);
  Result<void> define_cluster(const vantrell_config::catalog::Cluster& c);
  Result<void> define_alternate(const vantrell_config::catalog::AlternateIndex& a);
  Result<void> define_path(const vantrell_config::catalog::Path& p);
  Result<void> build_index(const BuildIndex& b);
  Result<int> remove(const Delete& d);
  Result<int> repro(const Repro& r);
  int listcat(const Listcat& l);
  // Makes the cluster's data file hold its records with exactly `alternates`
  // as key files (read from the file as `before` describes it).
  Result<void> rebuild(const vantrell_config::catalog::Cluster& cluster,
                       const std::vector<vantrell_config::catalog::AlternateIndex>& before,
                       const std::vector<vantrell_config::catalog::AlternateIndex>& after);
  Result<std::string> flat_of(const Place& p) const;
  // Changes of a data set's keys are made only with no host serving the
  // root: its sessions would go on with the keys they opened it with. Once
  // had, the root is kept from hosts to the end of this run.
  Result<void> have_root_alone(const std::string& what);

  vantrell_config::Config config_;
  Options options_;
  std::string data_path_;
  std::string catalog_file_;
  bool bdb_ = true;
  bool root_alone_ = false;
  vantrell_config::catalog::Catalog catalog_;
};

// Makes this process able to open indexed files through libcob outside a
// COBOL program (libcob's indexed open looks at the active COBOL module).
void enter_cobol();

}  // namespace vantrell::files
