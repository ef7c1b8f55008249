// RECEIVE MAP: reads one reply of the terminal, applies it to the map and
// copies the attention identifier, the cursor position and the modified
// fields into the EIB and the program's symbolic map.
#include <string>

#include "runtime/cics_api/mod.hpp"
#include "runtime/mapsets.hpp"
#include "terminal/terminal/data.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

namespace vantrell::receive_map {

using Params = cics_api::generated::VANTRELL_RECEIVE_MAP::Params;
namespace data = dorvane::terminal::data;

namespace {

constexpr std::string_view kTarget = "CMD RECEIVE MAP";

// Writes one modified field into its slot of INTO: the content's length in
// bytes big-endian in the first two bytes, the content after the attribute
// bytes, one Latin-1 byte per character and never more than the field's
// size (the slot's data length). The attribute bytes and the rest of the
// data area are left as they are. A slot reaching past INTO is an internal
// error; its length is still written when those two bytes fit.
void write_slot(std::span<uint8_t> into, size_t offset, unsigned attr_bytes, size_t size, const std::string& content) {
  std::string bytes = dorvane::terminal::field::to_latin1(content);
  if (bytes.size() > size) bytes.resize(size);
  const size_t len = bytes.size();
  if (offset <= into.size() && into.size() - offset >= 2) {
    into[offset] = static_cast<uint8_t>((len >> 8) & 0xFF);
    into[offset + 1] = static_cast<uint8_t>(len & 0xFF);
  }
  const size_t data_at = offset + 3 + attr_bytes;
  if (data_at > into.size() || into.size() - data_at < len)
    throw InternalFailure("modified field's slot reaches beyond INTO");
  std::copy(bytes.begin(), bytes.end(), into.begin() + static_cast<std::ptrdiff_t>(data_at));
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
  const bool replied_before = with_terminal_replied([](bool& replied) { return replied; });

  return with_mapsets([&](mapsets::Cache& cache) -> int32_t {
    const auto found = mapsets::find_map(cache, map_folder, names, kTarget, false);
    if (found.screen == nullptr) return found.code;
    mapsets::Screen& screen = *found.screen;

    bool got_record = false;
    bool left_waiting = false;
    bool unsent = false;
    auto reply = with_connection([&](dorvane::telnet::Connection& conn)
                                     -> Result<std::pair<data::AID, dorvane::terminal::field::Position>> {
      // The user must see the screen this waits on: what the transaction
      // holds goes out now, before its changes are committed (they are at
      // its end). A failure is the SEND's own: the terminal has gone.
      if (auto shown = conn.send_held(); !shown.ok()) {
        unsent = true;
        return Err(shown.error());
      }
      // One whole 3270-DATA record, however the bytes arrive; what follows
      // it stays with the connection for the next RECEIVE.
      auto record = dorvane::tn3270e::read_record(conn);
      if (!record.ok()) {
        // The user closed the emulator while the session waited for the
        // next key: nothing of this transaction's exchange had come, not
        // even part of a reply.
        left_waiting = !replied_before && conn.peer_left() && conn.pending_input().empty();
        return Err(record.error());
      }
      got_record = true;
      return screen.read_buf(record.value());
    });
    if (got_record) with_terminal_replied([](bool& replied) { replied = true; });
    if (unsent) {
      VLOG_ERROR(kTarget, "{}", reply.error().message());
      return cics_api::LEAVE_PROGRAM;
    }
    if (left_waiting) {
      // The session ends as for a terminal that leaves between two
      // transactions: the program leaves (it has no screen to answer), and
      // nothing failed.
      VLOG_DEBUG(kTarget, "The terminal left while the session waited for its reply: {}", reply.error().message());
      return cics_api::LEAVE_PROGRAM;
    }
    if (!reply.ok()) {
      VLOG_ERROR(kTarget, "Could not read the map: {}", reply.error().message());
      return cics_api::MAPFAIL;
    }
    const auto [aid, cursor] = reply.value();
    const auto aid_byte = static_cast<uint8_t>(aid);
    eib.EIBCPOSN = big_end_i16(static_cast<int16_t>(cursor.first * data::kColumns + cursor.second));
    eib.EIBAID = data::EBCDIC_IN_DD[aid_byte];
    VLOG_DEBUG("AID", "Received AID {} {:#04x} ({:#04x})", data::aid_name(aid), aid_byte, eib.EIBAID);

    const unsigned attr_bytes = screen.attrs.slot_attribute_bytes();
    for (const auto* field : screen.get_modified_fields()) {
      if (!field->symbolic_addr) {
        VLOG_ERROR(kTarget, "Modified field without symbolic address: {}", field->debug());
        continue;
      }
      VLOG_INFO("vantrell::receive_map", "Modified field: {}", field->debug());
      write_slot(into, *field->symbolic_addr, attr_bytes, field->size, field->content);
    }
    return cics_api::NORMAL;
  });
}

}  // namespace vantrell::receive_map

VANTRELL_ENTRY_POINT(RECEIVE_MAP, vantrell::receive_map::process)
