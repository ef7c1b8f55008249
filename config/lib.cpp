/*
 * Parses config.toml into a Config, resolves its relative paths, exports the program folders to
 * COB_LIBRARY_PATH and loads the PCT and FCT entries from the table files it names. toml::parse
 * runs first; map_config then walks the top-level keys in file order and hands nested records to
 * read_record with one FieldReader array per record. Each error thus carries the dotted key and
 * source position of the first bad value. read_tables reads the table-source keys separately,
 * after the required-key check. Files are read with raw POSIX calls whose errno values
 * os_error_text turns into messages.
 */
#include "config/lib.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "config/csd.hpp"

namespace vantrell_config {

using vantrell::Err;
using vantrell::Error;
using vantrell::Result;
namespace de = deserializers;

namespace detail {

int read_whole_file(const std::filesystem::path& path, std::string& out) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // out is cleared only once the file is open, so a failed open leaves it untouched, while a
  // failed read leaves the bytes read so far.
  out.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::system_category().message(errnum), errnum);
}

}  // namespace detail

std::string join_path(std::string_view base, std::string_view entry) {
  // Examples: ("/r", "a") and ("/r/", "a") both give /r/a, ("/r", "/x") gives /x, and ("/r", "")
  // gives /r/.
  if (base.empty() || entry.starts_with('/')) return std::string(entry);
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += entry;
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Reading config.toml

// A reader sentence with the key it concerns and, when known, its position.
Error at(std::string_view sentence, std::string_view key, const toml::source_region& where) {
  std::string msg(sentence);
  // An empty key or a line of 0, meaning no known position, leaves that clause out.
  if (!key.empty()) msg += fmt::format(" for key `{}`", key);
  if (where.begin.line != 0) msg += fmt::format(" at line {} column {}", where.begin.line, where.begin.column);
  return Error(std::move(msg));
}

std::string child(std::string_view parent, std::string_view key) {
  // child("good_morning", "tranid") gives good_morning.tranid; an empty parent gives the key
  // alone.
  return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

// The key/value pairs of a table in the order they stand in the file (the
// table itself keeps them sorted by name), so that the first failing value
// in the file is the one reported.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> items;
  for (const auto& [k, v] : table) items.emplace_back(&k, &v);
  // Ties on line are broken by column, which orders the keys of an inline table written on one
  // line.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return items;
}

Result<std::string> read_text(const toml::node& v, std::string_view key) {
  auto t = de::text(v);
  if (!t) return Err(at(t.error().message(), key, v.source()));
  return t;
}

Result<std::vector<std::string>> read_text_list(const toml::node& v, std::string_view key) {
  const auto* arr = v.as_array();
  if (!arr) return Err(at(de::invalid_type(de::describe(v), "a sequence"), key, v.source()));
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (std::size_t i = 0; i < arr->size(); ++i) {
    // Each element is reported under an indexed key such as program_folders[2]; the first
    // non-string element ends the read.
    auto t = read_text((*arr)[i], fmt::format("{}[{}]", key, i));
    if (!t) return Err(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// A field of one of the three records read from a table or an array.
template <typename R>
struct FieldReader {
  // Compared with each key of a table form; the array form matches by position instead.
  const char* name;
  // Checked only for the table form; the array form needs all N elements whatever this says.
  bool required;
  // Stores the converted value in the record, or returns a bare sentence to which read_record adds
  // the key and position.
  Result<void> (*set)(R& record, const toml::node& value);
};

// Reads a record written as a table (keys in file order, unknown keys
// ignored, then the first absent required key reported) or as an array of
// its fields in declaration order (extra elements ignored unread).
template <typename R, std::size_t N>
Result<R> read_record(const toml::node& node, const std::array<FieldReader<R>, N>& fields,
                      std::string_view expecting, std::string_view key) {
  // Value-initialised, so optional fields that are absent keep their defaults, e.g. data_path
  // stays empty.
  R record{};
  if (const auto* table = node.as_table()) {
    std::array<bool, N> seen{};
    for (const auto& [k, v] : in_file_order(*table)) {
      for (std::size_t f = 0; f < N; ++f) {
        // A key that matches no field is skipped without error.
        if (k->str() != fields[f].name) continue;
        if (auto r = fields[f].set(record, *v); !r)
          return Err(at(r.error().message(), child(key, fields[f].name), v->source()));
        seen[f] = true;
      }
    }
    for (std::size_t f = 0; f < N; ++f)
      if (fields[f].required && !seen[f])
        return Err(at(de::missing_field(fields[f].name), key, node.source()));
    return record;
  }
  if (const auto* arr = node.as_array()) {
    const std::size_t n = arr->size();
    // Elements convert before the length check, so good_morning = ["AB"] reports the bad tranid,
    // not the short length.
    for (std::size_t f = 0; f < n && f < N; ++f) {
      const toml::node& v = (*arr)[f];
      if (auto r = fields[f].set(record, v); !r)
        return Err(at(r.error().message(), fmt::format("{}[{}]", key, f), v.source()));
    }
    // good_morning = ["ABCD"] sets tranid, then fails here because 1 element is fewer than the 2
    // fields.
    if (n < N)
      return Err(at(de::invalid_length(n, fmt::format("{} with {} elements", expecting, N)), key, node.source()));
    return record;
  }
  // Neither table nor array: files = 3 fails with invalid type: integer `3`, expected struct
  // FileConfig.
  return Err(at(de::invalid_type(de::describe(node), expecting), key, node.source()));
}

// One setter for every plain text field, selected by a pointer to the member.
template <typename R, std::string R::*Field>
Result<void> set_text(R& record, const toml::node& v) {
  auto t = de::text(v);
  if (!t) return Err(t.error());
  record.*Field = std::move(*t);
  return {};
}

const std::array<FieldReader<GoodMorning>, 2> kGoodMorningFields{{
    {"tranid", true,
     [](GoodMorning& g, const toml::node& v) -> Result<void> {
       auto id = de::ident(v);
       if (!id) return Err(id.error());
       g.tranid = *id;
       return {};
     }},
    {"prog", true, set_text<GoodMorning, &GoodMorning::prog>},
}};

const std::array<FieldReader<FileConfig>, 2> kFileConfigFields{{
    {"data_path", false,
     [](FileConfig& f, const toml::node& v) -> Result<void> {
       auto t = de::text(v);
       if (!t) return Err(t.error());
       f.data_path = std::move(*t);
       return {};
     }},
    {"handler", true,
     [](FileConfig& f, const toml::node& v) -> Result<void> {
       auto h = de::file_handler(v);
       if (!h) return Err(h.error());
       // An empty handler text stores an empty optional, so the key counts as present yet names no
       // handler.
       f.handler = *h;
       return {};
     }},
}};

const std::array<FieldReader<DatabaseConfig>, 5> kDatabaseFields{{
    {"server", true, set_text<DatabaseConfig, &DatabaseConfig::server>},
    {"port", true,
     [](DatabaseConfig& d, const toml::node& v) -> Result<void> {
       // value_exact accepts only integer nodes, so a float such as 8080.5 is a type error and is
       // not converted.
       const auto n = v.value_exact<std::int64_t>();
       if (!n) return Err(de::invalid_type(de::describe(v), "u16"));
       // The range check comes before the cast, so -1 or 70000 fail as invalid value instead of
       // wrapping.
       if (*n < 0 || *n > 65535) return Err(de::invalid_value(de::describe(v), "u16"));
       d.port = static_cast<std::uint16_t>(*n);
       return {};
     }},
    {"user", true, set_text<DatabaseConfig, &DatabaseConfig::user>},
    {"password", true, set_text<DatabaseConfig, &DatabaseConfig::password>},
    {"db_name", true, set_text<DatabaseConfig, &DatabaseConfig::db_name>},
}};

// A list of texts under `key` of the top-level table, if it is one.
std::optional<std::vector<std::filesystem::path>> path_list(const toml::table& root, std::string_view key) {
  const toml::node* v = root.get(key);
  // Absence, a non-array, or any non-string element all yield nullopt rather than an error, so
  // read_tables may still try the other form.
  if (!v) return std::nullopt;
  const auto* arr = v->as_array();
  if (!arr) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (const auto& e : *arr) {
    const auto* s = e.as_string();
    if (!s) return std::nullopt;
    out.emplace_back(s->get());
  }
  return out;
}

Result<Tables> read_tables(const toml::table& root) {
  auto pct = path_list(root, "pct_files");
  auto fct = path_list(root, "fct_files");
  // The Json form needs both lists; with pct_files and csd_files but no fct_files, the Csd form is
  // chosen.
  if (pct && fct) return Tables{Tables::Json{std::move(*pct), std::move(*fct)}};
  if (auto csd = path_list(root, "csd_files")) return Tables{Tables::Csd{std::move(*csd)}};
  // When neither form can be read, this one fixed message carries no key or position.
  return Err("data did not match any variant of untagged enum Tables");
}

Result<Config> map_config(const toml::table& root) {
  Config config;
  bool has_program_folders = false, has_map_folder = false, has_good_morning = false, has_job = false;
  // Keys outside this list, including the table-source keys, are skipped here. Each known key
  // converts as it is met, so the first bad value in file order is the one reported.
  for (const auto& [k, v] : in_file_order(root)) {
    const std::string_view key = k->str();
    if (key == "program_folders") {
      auto r = read_text_list(*v, key);
      if (!r) return Err(r.error());
      config.program_folders = std::move(*r);
      has_program_folders = true;
    } else if (key == "map_folder") {
      auto r = read_text(*v, key);
      if (!r) return Err(r.error());
      config.map_folder = std::move(*r);
      has_map_folder = true;
    } else if (key == "good_morning") {
      auto r = read_record(*v, kGoodMorningFields, "struct GoodMorning", key);
      if (!r) return Err(r.error());
      config.good_morning = std::move(*r);
      has_good_morning = true;
    } else if (key == "job") {
      auto r = read_text(*v, key);
      if (!r) return Err(r.error());
      config.job = std::move(*r);
      has_job = true;
    } else if (key == "files") {
      auto r = read_record(*v, kFileConfigFields, "struct FileConfig", key);
      if (!r) return Err(r.error());
      config.files = std::move(*r);
    } else if (key == "database") {
      auto r = read_record(*v, kDatabaseFields, "struct DatabaseConfig", key);
      if (!r) return Err(r.error());
      config.database = std::move(*r);
    } else if (key == "applid") {
      auto r = read_text(*v, key);
      if (!r) return Err(r.error());
      config.applid = std::move(*r);
    }
  }
  // Checked in this fixed order after the loop, so a missing key is reported by name only, without
  // position, and only once every present key has converted.
  const std::pair<bool, const char*> required[] = {{has_program_folders, "program_folders"},
                                                   {has_map_folder, "map_folder"},
                                                   {has_good_morning, "good_morning"},
                                                   {has_job, "job"}};
  for (const auto& [present, name] : required)
    if (!present) return Err(de::missing_field(name));
  // Table sources are read last, so their error appears only when everything else is valid.
  auto tables = read_tables(root);
  if (!tables) return Err(tables.error());
  config.table_sources = std::move(*tables);
  return config;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::string text;
  if (const int err = detail::read_whole_file(path, text); err != 0) return Err(detail::os_error_text(err));
  if (!de::is_valid_utf8(text)) return Err("stream did not contain valid UTF-8");
  return text;
}

Error table_file_error(const Error& e, const std::filesystem::path& path) {
  // Attaches the quoted file name as context to the underlying error.
  return e.context(fmt::format("Could not read the table file {}", de::quoted(path.native())));
}

}  // namespace

Result<Config> Config::from_toml(std::string_view toml_text) {
  toml::table root;
  try {
    // Malformed text is caught as toml::parse_error and turned into its description with the start
    // position of the problem.
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    const auto& pos = e.source().begin;
    return Err(fmt::format("{} at line {} column {}", e.description(), pos.line, pos.column));
  }
  return map_config(root);
}

Result<void> Config::relative_to(const std::filesystem::path& base_path) {
  std::error_code ec;
  std::string base = base_path.native();
  // When base_path names a regular file, its directory is used; a failed query, reported only in
  // ec, counts as not a regular file.
  if (std::filesystem::is_regular_file(base_path, ec)) base = base_path.parent_path().native();

  // The work happens on a copy that is assigned back only after every text path has joined, so a
  // failure leaves *this unchanged.
  Config out = *this;
  auto join_paths = [&](std::vector<std::filesystem::path>& paths) {
    for (auto& p : paths) p = join_path(base, p.native());
  };
  // Table file paths are joined without a UTF-8 check; only the text fields below are checked.
  if (auto* json = std::get_if<Tables::Json>(&out.table_sources.form)) {
    join_paths(json->pct_files);
    join_paths(json->fct_files);
  } else if (auto* csd = std::get_if<Tables::Csd>(&out.table_sources.form)) {
    join_paths(csd->csd_files);
  }
  auto join_text = [&](std::string& text) -> Result<void> {
    std::string joined = join_path(base, text);
    if (!de::is_valid_utf8(joined)) return Err("Path is not valid UTF-8: " + de::quoted(joined));
    text = std::move(joined);
    return {};
  };
  // job and applid are not paths and stay as read.
  for (auto& folder : out.program_folders)
    if (auto r = join_text(folder); !r) return r;
  if (auto r = join_text(out.map_folder); !r) return r;
  if (out.files && out.files->data_path)
    if (auto r = join_text(*out.files->data_path); !r) return r;
  *this = std::move(out);
  return {};
}

void Config::set_env() const {
  std::string value;
  for (std::size_t i = 0; i < program_folders.size(); ++i) {
    // Folders are joined with ':'; ["/a", "/b"] with an old value of /c gives /a:/b:/c.
    if (i) value += ':';
    value += program_folders[i];
  }
  // An old value that is not text cannot be carried over faithfully; it is
  // dropped rather than mangled.
  if (const char* old = std::getenv("COB_LIBRARY_PATH"); old && de::is_valid_utf8(old)) {
    value += ':';
    value += old;
  }
  ::setenv("COB_LIBRARY_PATH", value.c_str(), 1);
}

Result<ResourceTables> Config::load_tables() const {
  ResourceTables out;
  auto append = [](auto& into, auto&& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  // The Json form loads every PCT file, then every FCT file, appending each in list order.
  if (const auto* json = table_sources.json()) {
    for (const auto& p : json->pct_files) {
      auto r = pct::load(p);
      if (!r) return Err(table_file_error(r.error(), p));
      // The loaded entries are moved, not copied, onto the end of the result.
      append(out.pct, std::move(*r));
    }
    for (const auto& p : json->fct_files) {
      auto r = fct::load(p);
      if (!r) return Err(table_file_error(r.error(), p));
      append(out.fct, std::move(*r));
    }
  } else if (const auto* csd = table_sources.csd()) {
    for (const auto& p : csd->csd_files) {
      auto text = read_text_file(p);
      if (!text) return Err(table_file_error(text.error(), p));
      // One pass over the text collects both kinds, as pct::load_csd and
      // fct::load_csd would one after the other.
      auto parser = csd::Parser::create(*text);
      if (!parser) return Err(table_file_error(parser.error(), p));
      for (;;) {
        // next yields an error, an empty optional at the end of the text, or one entry.
        auto item = parser->next();
        if (!item) return Err(table_file_error(item.error(), p));
        if (!*item) break;
        // Each item is either a transaction entry, which goes to pct, or a file entry, which goes
        // to fct.
        if (auto* transaction = std::get_if<pct::Entry>(&(*item)->item))
          out.pct.push_back(std::move(*transaction));
        else
          out.fct.push_back(std::get<fct::Entry>(std::move((*item)->item)));
      }
    }
  }
  return out;
}

}  // namespace vantrell_config
