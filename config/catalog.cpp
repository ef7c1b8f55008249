/*
 * Loads, checks, saves and looks up the catalog of a data folder. parse checks each member through
 * Reader and turns any exception into one error that names the entry, and read adds file access to
 * it. to_json writes the same member names back, and write replaces the file through a synced
 * temporary copy. resolve maps a data-set name, which may be a path over an alternate index, to
 * its cluster, that cluster's alternate keys and the key a file uses.
 */
#include "config/catalog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/lib.hpp"

namespace vantrell_config::catalog {

using vantrell::Err;
using vantrell::Error;
using vantrell::Result;
using json = nlohmann::ordered_json;

namespace {

template <typename T>
const T* find_named(const std::vector<T>& list, const std::string& name) {
  for (const auto& e : list)
    if (e.name == name) return &e;
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '@' || c == '#' || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

json key_json(const Key& k) { return json{{"length", k.length}, {"offset", k.offset}}; }

// The members of one entry, each checked: a catalog edited by hand says
// what is wrong and where.
struct Reader {
  const json& j;
  std::string where;
  std::string text(const char* key) const {
    if (!j.contains(key) || !j[key].is_string()) throw std::runtime_error(where + ": \"" + key + "\" must be a string");
    return j[key].get<std::string>();
  }
  // Takes the object and its location apart from `j`, so it serves nested members such as
  // keys.length. Negative, fractional or out-of-range values, and a non-object `o`, are all
  // refused with the same message.
  uint32_t number(const json& o, const char* key, const std::string& at) const {
    if (!o.is_object() || !o.contains(key) || !o[key].is_number_unsigned() || o[key].get<uint64_t>() > 0xFFFFFFFFu)
      throw std::runtime_error(at + ": \"" + key + "\" must be an unsigned number");
    return o[key].get<uint32_t>();
  }
  // A missing member and a member that is not an object give different messages; number() reports
  // the second at "where.keys".
  Key key(const char* member) const {
    if (!j.contains(member)) throw std::runtime_error(where + ": \"" + member + "\" is missing");
    const json& k = j[member];
    const std::string at = where + "." + member;
    return Key{number(k, "length", at), number(k, "offset", at)};
  }
  bool flag(const char* key, bool otherwise) const {
    if (!j.contains(key)) return otherwise;
    if (!j[key].is_boolean()) throw std::runtime_error(where + ": \"" + key + "\" must be true or false");
    return j[key].get<bool>();
  }
};

const json& array_of(const json& doc, const char* key) {
  static const json empty = json::array();
  if (!doc.contains(key)) return empty;
  if (!doc[key].is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be an array");
  return doc[key];
}

// Reads errno at the call, so callers build the message before close or unlink can change it.
std::string os_error(const std::string& what, const std::string& path) {
  return fmt::format("{} '{}': {}", what, path, std::strerror(errno));
}

}  // namespace

const Cluster* Catalog::cluster(const std::string& name) const { return find_named(clusters, name); }
const AlternateIndex* Catalog::alternate(const std::string& name) const { return find_named(alternates, name); }
const Path* Catalog::path(const std::string& name) const { return find_named(paths, name); }

std::vector<const AlternateIndex*> Catalog::alternates_of(const std::string& name) const {
  std::vector<const AlternateIndex*> out;
  for (const auto& a : alternates)
    if (a.relate == name) out.push_back(&a);
  return out;
}

bool Catalog::has(const std::string& name) const {
  return cluster(name) != nullptr || alternate(name) != nullptr || path(name) != nullptr;
}

// Plain concatenation, so data_path must end with its separator: "/data/" gives
// "/data/vantrell.catalog.json", but "/data" gives "/datavantrell.catalog.json".
std::string file_of(const std::string& data_path) { return data_path + FILE_NAME; }

// Walks one qualifier at a time, from `start` to the next dot or the end. "A..B" and "A." fail
// because a qualifier of length 0 is refused before its first character is read, "1A" fails on its
// first character, and "SYS1.A-B" passes. The dots count toward the 44 characters.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 44) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    const size_t len = dot - start;
    if (len < 1 || !is_alpha(name[start])) return false;
    for (size_t i = start + 1; i < dot; ++i)
      if (!is_alpha(name[i]) && !is_digit(name[i]) && name[i] != '-') return false;
    if (dot == name.size()) return true;
    start = dot + 1;
  }
}

// Every failure, whether from json::parse or from a Reader check, is thrown and turned into one
// error by the catch below, so only the first problem is reported. Missing sections give empty
// lists.
Result<Catalog> parse(const std::string& json_text) {
  try {
    const json doc = json::parse(json_text);
    if (!doc.is_object()) return Err("the catalog is not a JSON object");
    if (!doc.contains("format") || doc["format"] != FORMAT)
      return Err(fmt::format("the catalog's \"format\" is not \"{}\"", FORMAT));
    Catalog c;
    size_t i = 0;
    for (const auto& e : array_of(doc, "clusters")) {
      Reader r{e, fmt::format("clusters[{}]", i++)};
      if (!e.is_object()) throw std::runtime_error(r.where + " is not an object");
      Cluster cl;
      cl.name = r.text("name");
      cl.key = r.key("keys");
      // A missing recordsize is passed as null so that number() reports it. This read must come
      // first, since the next one indexes recordsize without checking that it exists.
      cl.average = r.number(e.contains("recordsize") ? e["recordsize"] : json(), "average", r.where + ".recordsize");
      cl.maximum = r.number(e["recordsize"], "maximum", r.where + ".recordsize");
      c.clusters.push_back(std::move(cl));
    }
    i = 0;
    for (const auto& e : array_of(doc, "alternate_indexes")) {
      Reader r{e, fmt::format("alternate_indexes[{}]", i++)};
      if (!e.is_object()) throw std::runtime_error(r.where + " is not an object");
      AlternateIndex a;
      a.name = r.text("name");
      a.relate = r.text("relate");
      a.key = r.key("keys");
      a.unique = r.flag("unique", false);
      a.upgrade = r.flag("upgrade", true);
      c.alternates.push_back(std::move(a));
    }
    i = 0;
    for (const auto& e : array_of(doc, "paths")) {
      Reader r{e, fmt::format("paths[{}]", i++)};
      if (!e.is_object()) throw std::runtime_error(r.where + " is not an object");
      // A braced list is evaluated left to right, so a bad name is reported before a bad
      // pathentry.
      c.paths.push_back(Path{r.text("name"), r.text("pathentry")});
    }
    return c;
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

Result<Catalog> read(const std::string& file) {
  std::string text;
  const int err = detail::read_whole_file(file, text);
  if (err == ENOENT) return Catalog{};
  if (err != 0) return Err(fmt::format("Cannot read the catalog '{}': {}", file, detail::os_error_text(err)));
  auto c = parse(text);
  if (!c.ok()) return Err(fmt::format("The catalog '{}' cannot be read: {}", file, c.error().message()));
  return c;
}

// ordered_json keeps insertion order, so the same catalog always gives the same text. All three
// arrays are written even when empty, under the member names parse reads.
std::string to_json(const Catalog& c) {
  json doc = json::object();
  doc["format"] = FORMAT;
  json clusters = json::array();
  for (const auto& cl : c.clusters)
    clusters.push_back(json{{"name", cl.name},
                            {"keys", key_json(cl.key)},
                            {"recordsize", json{{"average", cl.average}, {"maximum", cl.maximum}}}});
  json alternates = json::array();
  for (const auto& a : c.alternates)
    alternates.push_back(json{{"name", a.name},
                              {"relate", a.relate},
                              {"keys", key_json(a.key)},
                              {"unique", a.unique},
                              {"upgrade", a.upgrade}});
  json paths = json::array();
  for (const auto& p : c.paths) paths.push_back(json{{"name", p.name}, {"pathentry", p.entry}});
  doc["clusters"] = std::move(clusters);
  doc["alternate_indexes"] = std::move(alternates);
  doc["paths"] = std::move(paths);
  return doc.dump(2) + "\n";
}

Result<void> write(const std::string& file, const Catalog& catalog) {
  const std::string text = to_json(catalog);
  const std::string tmp = fmt::format("{}.tmp.{}", file, ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(os_error("Cannot create", tmp));
  size_t done = 0;
  // Loops because write may take only part of the buffer. EINTR is retried, and a return of 0
  // counts as a failure so the loop cannot spin.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string e = os_error("Cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return Err(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::string e = os_error("Cannot sync", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return Err(e);
  }
  ::close(fd);
  // rename replaces `file` in one step, so a reader sees either the old catalog or the new one. On
  // every failure the temporary file is removed and the old catalog stays.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const std::string e = os_error("Cannot rename the new catalog over", file);
    ::unlink(tmp.c_str());
    return Err(e);
  }
  // The rename itself must survive a power loss.
  const std::string folder = std::filesystem::path(file).parent_path().string();
  // A file name with no folder part has an empty parent, so the current directory is synced.
  // Failing to open or sync the folder is not reported, because the new catalog is already in
  // place.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Decides the base cluster first. A path leads either to an alternate index, whose relate is the
// base, or straight to a cluster. An alternate index named directly is refused, and any other name
// is taken as a cluster name.
Result<std::optional<Resolved>> resolve(const Catalog& catalog, const std::string& dsname) {
  const AlternateIndex* via = nullptr;
  std::string base = dsname;
  if (const Path* p = catalog.path(dsname)) {
    if (const AlternateIndex* a = catalog.alternate(p->entry)) {
      via = a;
      base = a->relate;
    } else if (catalog.cluster(p->entry) != nullptr) {
      base = p->entry;
    } else {
      return Err(fmt::format("path '{}' leads to '{}', which the catalog does not hold", dsname, p->entry));
    }
  } else if (catalog.alternate(dsname) != nullptr) {
    return Err(fmt::format("'{}' is an alternate index: name a path over it (DEFINE PATH) to use its key", dsname));
  }
  const Cluster* cl = catalog.cluster(base);
  if (cl == nullptr) {
    // base equals dsname unless a path was followed, so an unknown plain name gives an empty
    // result rather than an error.
    if (base == dsname) return std::optional<Resolved>{};
    return Err(fmt::format("alternate index '{}' relates to '{}', which the catalog does not hold", via->name, base));
  }
  Resolved r;
  r.cluster = *cl;
  r.key = cl->key;
  uint32_t n = 0;
  // keyindex is the 1-based place of `via` among the cluster's alternates, matched by pointer.
  // With A1 and A2 over the cluster and a path over A2, keyindex is 2 and key is A2's key; without
  // a path they stay 0 and the cluster's key.
  for (const AlternateIndex* a : catalog.alternates_of(base)) {
    r.alternates.push_back(*a);
    ++n;
    if (a == via) {
      r.keyindex = n;
      r.key = a->key;
    }
  }
  return std::optional<Resolved>{std::move(r)};
}

}  // namespace vantrell_config::catalog
