// RECEIVE MAP: reads one reply of the terminal, applies it to the map and
// copies the attention identifier, the cursor position and the modified
// fields into the EIB and the program's symbolic map.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/cics_api/mod.hpp"
#include "runtime/mapsets.hpp"
#include "terminal/terminal/data.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

namespace vantrell::receive_map {

using Params = cics_api::generated::VANTRELL_RECEIVE_MAP::Params;
namespace data = dorvane::terminal::data;

namespace {

constexpr std::string_view kTarget = "CMD RECEIVE MAP";

// Writes one field's slot of INTO as a program tests it: the length of the
// text received (0 for a field the reply did not carry), the flag byte
// (0x80, DFHBMEOF, for a field the user emptied: it came back without data
// and had shown some), and the data, one Latin-1 byte per character,
// padded with blanks to the field's length (nulls for a field not
// received). The attribute bytes after the flag are left as they are. A
// received field's slot reaching past INTO is an internal error; its length
// is still written when those two bytes fit. A field not received whose
// slot does not fit is left alone.
void write_slot(std::span<uint8_t> into, size_t offset, unsigned attr_bytes, size_t size, const std::string* content,
                bool emptied) {
  std::string bytes;
  if (content) {
    bytes = dorvane::terminal::field::to_latin1(*content);
    if (bytes.size() > size) bytes.resize(size);
  }
  const size_t len = bytes.size();
  const size_t data_at = offset + 3 + attr_bytes;
  const bool fits = data_at <= into.size() && into.size() - data_at >= size;
  if (!content && !fits) return;
  if (offset <= into.size() && into.size() - offset >= 2) {
    into[offset] = static_cast<uint8_t>((len >> 8) & 0xFF);
    into[offset + 1] = static_cast<uint8_t>(len & 0xFF);
  }
  if (!fits) throw InternalFailure("modified field's slot reaches beyond INTO");
  into[offset + 2] = emptied ? 0x80 : 0x00;
  std::copy(bytes.begin(), bytes.end(), into.begin() + static_cast<std::ptrdiff_t>(data_at));
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(data_at + len),
            into.begin() + static_cast<std::ptrdiff_t>(data_at + size), content ? ' ' : '\0');
}

bool shows_nothing(const std::string& content) {
  return std::all_of(content.begin(), content.end(), [](char c) { return c == '\0'; });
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
    std::vector<bool> shown_before;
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
      // What each field showed before the reply, and which fields the
      // reply carries: only they are marked modified afterwards.
      shown_before.clear();
      for (auto& f : screen.fields) {
        shown_before.push_back(!shows_nothing(f.content));
        f.modified = false;
      }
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
    for (size_t i = 0; i < screen.fields.size(); ++i) {
      const auto& field = screen.fields[i];
      if (field.modified && !field.symbolic_addr) {
        VLOG_ERROR(kTarget, "Modified field without symbolic address: {}", field.debug());
        continue;
      }
      if (!field.symbolic_addr || !field.name) continue;
      if (field.modified) {
        VLOG_INFO("vantrell::receive_map", "Modified field: {}", field.debug());
        const bool emptied = field.content.empty() && i < shown_before.size() && shown_before[i];
        write_slot(into, *field.symbolic_addr, attr_bytes, field.size, &field.content, emptied);
      } else {
        write_slot(into, *field.symbolic_addr, attr_bytes, field.size, nullptr, false);
      }
    }
    return cics_api::NORMAL;
  });
}

}  // namespace vantrell::receive_map

VANTRELL_ENTRY_POINT(RECEIVE_MAP, vantrell::receive_map::process)
