/*
 * Reads the PCT and FCT configuration tables from JSON text or files into vectors of pct::Entry
 * and fct::Entry. The load functions read a whole file and the parse functions hand its text to
 * read_table, which parses the document, finds the named array and runs a per-entry decoder over
 * each element. Decoders report failures through located, so each error message ends with the path
 * of the value that could not be read, such as `PCT_Entries[3].name`. The first failure at any
 * level is returned, and no part of the table is kept.
 */
#include "config/pct.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/lib.hpp"
#include "support/log.hpp"

namespace vantrell_config {

using vantrell::Err;
using vantrell::Error;
using vantrell::Result;
using Json = nlohmann::ordered_json;
namespace de = deserializers;

// Turns a reader error into its sentence. NoTopLevel breaks out of the switch and uses the
// sentence after it.
std::string_view message(PctReaderError e) {
  switch (e) {
    case PctReaderError::ArrayNotFound: return "Could not find the `PCT_Entries` array";
    case PctReaderError::NoTopLevel: break;
  }
  return "Could not find the top level object";
}

// Follows the same scheme as the PCT message and differs only in the array name.
std::string_view message(FctReaderError e) {
  switch (e) {
    case FctReaderError::ArrayNotFound: return "Could not find the `FCT_Entries` array";
    case FctReaderError::NoTopLevel: break;
  }
  return "Could not find the top level object";
}

namespace {

// A reader sentence with the place where it happened.
Error located(const Error& e, std::string_view key) {
  // A message M and key `FCT_Entries[0].tag` give "M for key `FCT_Entries[0].tag`".
  return Error(fmt::format("{} for key `{}`", e.message(), key));
}

Result<Json> parse_document(std::string_view text) {
  try {
    // Parsing as ordered_json keeps object keys in the order of the text, so the decoders see keys
    // in document order.
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the
    // sentence with its line and column.
    std::string_view what = e.what();
    // The tag is removed only when the message starts with "[json.exception" and contains "] ".
    // Otherwise the library text is returned whole.
    if (auto p = what.find("] "); p != std::string_view::npos && what.starts_with("[json.exception"))
      what.remove_prefix(p + 2);
    return Err(std::string(what));
  }
}

// The document's top-level object, its array under `array_key`, each element
// decoded in order; the first element that fails ends the read.
template <typename EntryT, typename ReaderError, typename Decode>
Result<std::vector<EntryT>> read_table(std::string_view text, std::string_view array_key, Decode decode) {
  // The order of checks decides which error the caller sees. A parse failure comes first, then a
  // non-object top level, then a missing key, and then a value under the key that is not an array,
  // which is reported at the key itself.
  auto doc = parse_document(text);
  if (!doc) return Err(doc.error());
  if (!doc->is_object()) return Err(to_error(ReaderError::NoTopLevel));
  const auto it = doc->find(array_key);
  if (it == doc->end()) return Err(to_error(ReaderError::ArrayNotFound));
  if (!it->is_array())
    return Err(located(Error(de::invalid_type(de::describe(*it), "a sequence")), array_key));
  std::vector<EntryT> entries;
  entries.reserve(it->size());
  std::size_t index = 0;
  for (const auto& element : *it) {
    // Each element is decoded with its own path counting from 0, so the third element of
    // PCT_Entries is reported as `PCT_Entries[2]`.
    const std::string where = fmt::format("{}[{}]", array_key, index++);
    auto entry = decode(element, where);
    if (!entry) return Err(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::string> read_table_file(const std::filesystem::path& path) {
  std::string text;
  // A nonzero result from read_whole_file is an OS error code and is turned into text. On success
  // the contents are returned unparsed.
  if (const int err = detail::read_whole_file(path, text); err != 0)
    return Err(detail::os_error_text(err));
  return text;
}

// --- pct::Entry -----------------------------------------------------------

constexpr const char* kPctFields[] = {"name", "group", "programName", "tranClass"};

// Sets field i of the entry from a JSON value.
Result<void> set_pct_field(pct::Entry& entry, int field, const Json& value, const std::string& where) {
  // The field is chosen by its index into kPctFields, so indexes 0 to 3 follow that array's order.
  // Index 0 is decoded as an Ident and the other three as plain text.
  const std::string key = fmt::format("{}.{}", where, kPctFields[field]);
  if (field == 0) {
    auto id = de::ident(value);
    if (!id) return Err(located(id.error(), key));
    entry.name = *id;
    return {};
  }
  auto t = de::text(value);
  if (!t) return Err(located(t.error(), key));
  (field == 1 ? entry.group : field == 2 ? entry.programName : entry.tranClass) = std::move(*t);
  return {};
}

Result<pct::Entry> decode_pct_entry(const Json& value, const std::string& where) {
  pct::Entry entry;
  // In the object form each key is compared against all four field names, and keys that match none
  // are skipped without error. A missing field is reported only after all keys are read, naming
  // the first absent one in kPctFields order.
  if (value.is_object()) {
    bool seen[4] = {false, false, false, false};
    for (const auto& [key, field_value] : value.items()) {
      for (int f = 0; f < 4; ++f) {
        if (key != kPctFields[f]) continue;
        if (auto r = set_pct_field(entry, f, field_value, where); !r) return Err(r.error());
        seen[f] = true;
      }
    }
    for (int f = 0; f < 4; ++f)
      if (!seen[f]) return Err(located(Error(de::missing_field(kPctFields[f])), where));
    return entry;
  }
  // In the array form, positions map to fields in kPctFields order. The first min(n, 4) elements
  // are decoded before the length is judged, so a field error wins over a length error. A valid
  // 5-element array fails only on its length, and a 3-element one reports that 4 were expected.
  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t f = 0; f < n && f < 4; ++f)
      if (auto r = set_pct_field(entry, static_cast<int>(f), value[f], where); !r) return Err(r.error());
    if (n < 4) return Err(located(Error(de::invalid_length(n, "struct Entry with 4 elements")), where));
    if (n > 4) return Err(located(Error(de::invalid_length(n, "fewer elements in array")), where));
    return entry;
  }
  // Anything other than an object or an array, such as a string or a number, is rejected as the
  // wrong type.
  return Err(located(Error(de::invalid_type(de::describe(value), "struct Entry")), where));
}

// --- fct::Entry -----------------------------------------------------------

Result<std::uint64_t> unsigned_number(const Json& v, std::uint64_t max, std::string_view expected) {
  // Only JSON unsigned integers not above max are accepted. A negative integer is a value error,
  // and a float, a string or any other type is a type error. For u32, 4294967296 passes the
  // unsigned test but exceeds UINT32_MAX, so it is reported as an invalid value.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    return Err(de::invalid_value(de::describe(v), expected));
  }
  if (v.is_number_integer()) return Err(de::invalid_value(de::describe(v), expected));
  return Err(de::invalid_type(de::describe(v), expected));
}

Result<fct::Entry> decode_fct_entry(const Json& value, const std::string& where) {
  if (!value.is_object())
    return Err(located(Error(de::invalid_type(de::describe(value), "struct Entry")), where));
  fct::Entry entry;
  // Defaults are set before the keys are read, so a key present in the object overwrites them and
  // an absent one keeps them.
  entry.extension = "dat";
  entry.tag = "Default";
  bool has_name = false;
  for (const auto& [key, v] : value.items()) {
    // The lambdas capture the current key and value, so an error is located at where.key, for
    // example `FCT_Entries[1].max_reclen`.
    const std::string place = fmt::format("{}.{}", where, key);
    auto fail = [&](const Error& e) { return Err(located(e, place)); };
    auto set_text = [&](std::string& field) -> Result<void> {
      auto t = de::text(v);
      if (!t) return fail(t.error());
      field = std::move(*t);
      return {};
    };
    auto set_optional_text = [&](std::optional<std::string>& field) -> Result<void> {
      if (v.is_null()) {
        field.reset();
        return {};
      }
      auto t = de::text(v);
      if (!t) return fail(t.error());
      field = std::move(*t);
      return {};
    };
    auto set_u64 = [&](std::optional<std::uint64_t>& field) -> Result<void> {
      if (v.is_null()) {
        field.reset();
        return {};
      }
      auto n = unsigned_number(v, UINT64_MAX, "u64");
      if (!n) return fail(n.error());
      field = *n;
      return {};
    };
    auto set_bool = [&](bool& field) -> Result<void> {
      if (!v.is_boolean()) return fail(Error(de::invalid_type(de::describe(v), "a boolean")));
      field = v.get<bool>();
      return {};
    };

    // Keys that match none of the branches leave r as constructed.
    Result<void> r;
    if (key == "name") {
      r = set_text(entry.name);
      has_name = true;
    } else if (key == "dsname") {
      r = set_optional_text(entry.dsname);
    } else if (key == "extension") {
      r = set_text(entry.extension);
    } else if (key == "tag") {
      r = set_text(entry.tag);
    } else if (key == "basefile") {
      r = set_optional_text(entry.basefile);
    } else if (key == "filetype") {
      r = set_optional_text(entry.filetype);
    } else if (key == "min_reclen") {
      r = set_u64(entry.min_reclen);
    } else if (key == "max_reclen") {
      r = set_u64(entry.max_reclen);
    } else if (key == "keylength") {
      // keylength and keyposition are plain integers, so a null here is rejected by
      // unsigned_number rather than clearing the field. These branches return directly instead of
      // going through r.
      auto n = unsigned_number(v, UINT64_MAX, "u64");
      if (!n) return fail(n.error());
      entry.keylength = *n;
    } else if (key == "keyposition") {
      auto n = unsigned_number(v, UINT32_MAX, "u32");
      if (!n) return fail(n.error());
      entry.keyposition = static_cast<std::uint32_t>(*n);
    } else if (key == "ebcdic") {
      r = set_bool(entry.ebcdic);
    } else if (key == "exclusive") {
      r = set_bool(entry.exclusive);
    }
    if (!r) return Err(r.error());
  }
  // has_name is set whenever the key is present. A failed decode of the name has already returned
  // through r.
  if (!has_name) return Err(located(Error(de::missing_field("name")), where));
  return entry;
}

}  // namespace

namespace pct {

// Binds the PCT array name and the PCT entry decoder to the shared table reader.
Result<std::vector<Entry>> parse(std::string_view json_text) {
  return read_table<Entry, PctReaderError>(json_text, "PCT_Entries", decode_pct_entry);
}

// The whole file is read first, so a read failure comes back as OS error text before any JSON is
// parsed.
Result<std::vector<Entry>> load(std::filesystem::path path) {
  VLOG_INFO("vantrell_config::pct", "Trying to read PCT from {}", de::quoted(path.native()));
  auto text = read_table_file(path);
  if (!text) return Err(text.error());
  return parse(*text);
}

}  // namespace pct

namespace fct {

Result<std::vector<Entry>> parse(std::string_view json_text) {
  return read_table<Entry, FctReaderError>(json_text, "FCT_Entries", decode_fct_entry);
}

Result<std::vector<Entry>> load(std::filesystem::path path) {
  VLOG_INFO("vantrell_config::pct", "Trying to read FCT from {}", de::quoted(path.native()));
  auto text = read_table_file(path);
  if (!text) return Err(text.error());
  return parse(*text);
}

}  // namespace fct
}  // namespace vantrell_config
