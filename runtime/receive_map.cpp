// RECEIVE MAP: reads one reply of the terminal, applies it to the map and
// copies the attention identifier, the cursor position and the modified
// fields into the EIB and the program's symbolic map.
#include <array>

#include "runtime/cics_api/mod.hpp"
#include "runtime/mapsets.hpp"
#include "terminal/terminal/data.hpp"

namespace vantrell::receive_map {

using Params = cics_api::generated::VANTRELL_RECEIVE_MAP::Params;
namespace data = dorvane::terminal::data;

namespace {

constexpr std::string_view kTarget = "CMD RECEIVE MAP";
constexpr size_t kReplyBuffer = 4096;

// Writes one modified field into its slot of INTO: the content's byte length
// big-endian in the first two bytes, the content after the attribute bytes.
// The attribute bytes and the rest of the data area are left as they are. A
// slot reaching past INTO is an internal error; its length is still written
// when those two bytes fit.
void write_slot(std::span<uint8_t> into, size_t offset, unsigned attr_bytes, const std::string& content) {
  const size_t len = content.size();
  if (offset <= into.size() && into.size() - offset >= 2) {
    into[offset] = static_cast<uint8_t>((len >> 8) & 0xFF);
    into[offset + 1] = static_cast<uint8_t>(len & 0xFF);
  }
  const size_t data_at = offset + 3 + attr_bytes;
  if (data_at > into.size() || into.size() - data_at < len)
    throw InternalFailure("modified field's slot reaches beyond INTO");
  std::copy(content.begin(), content.end(), into.begin() + static_cast<std::ptrdiff_t>(data_at));
}

}  // namespace

int32_t process(vantrell_DFHEIBLK& eib, const Params& p) {
  if (p.FROM) VLOG_ERROR("TODO", "FROM argument no implemented for RECEIVE MAP");
  if (p.SET) VLOG_ERROR("TODO", "SET option not supported for RECEIVE MAP");
  if (!p.INTO) {
    VLOG_ERROR("CMD RECIEVE MAP", "INTO should have a default value.");
    return cics_api::FAILED;
  }
  if (!p.MAP) {
    VLOG_ERROR(kTarget, "MAP parameter must be given.");
    return cics_api::FAILED;
  }
  const mapsets::Names names = mapsets::names(*p.MAP, p.MAPSET);
  const std::string& map_folder = get_config().map_folder;
  const std::span<uint8_t> into = p.INTO->bytes();

  return with_mapsets([&](mapsets::Cache& cache) -> int32_t {
    const auto found = mapsets::find_map(cache, map_folder, names, kTarget, false);
    if (found.screen == nullptr) return found.code;
    mapsets::Screen& screen = *found.screen;

    auto reply = with_connection([&](dorvane::telnet::Connection& conn)
                                     -> Result<std::pair<data::AID, dorvane::terminal::field::Position>> {
      std::array<uint8_t, kReplyBuffer> buf{};
      auto got = conn.read(buf);
      if (!got.ok()) return Err(got.error());
      return screen.read_buf(std::span<const uint8_t>(buf.data(), got.value()));
    });
    if (!reply.ok()) {
      VLOG_ERROR(kTarget, "Could not read the map: {}", reply.error().message());
      return cics_api::MAPFAIL;
    }
    const auto [aid, cursor] = reply.value();
    const auto aid_byte = static_cast<uint8_t>(aid);
    eib.EIBCPOSN = big_end_i16(static_cast<int16_t>(cursor.first * data::kColumns + cursor.second));
    eib.EIBAID = data::EBCDIC_IN[aid_byte];
    VLOG_DEBUG("AID", "Received AID {} {:#04x} ({:#04x})", data::aid_name(aid), aid_byte, eib.EIBAID);

    const unsigned attr_bytes = screen.attrs.slot_attribute_bytes();
    for (const auto* field : screen.get_modified_fields()) {
      if (!field->symbolic_addr) {
        VLOG_ERROR(kTarget, "Modified field without symbolic address: {}", field->debug());
        continue;
      }
      VLOG_INFO("vantrell::receive_map", "Modified field: {}", field->debug());
      write_slot(into, *field->symbolic_addr, attr_bytes, field->content);
    }
    return cics_api::NORMAL;
  });
}

}  // namespace vantrell::receive_map

VANTRELL_ENTRY_POINT(RECEIVE_MAP, vantrell::receive_map::process)
