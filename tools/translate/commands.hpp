// The EXEC CICS commands the translator knows: for each, the entry point it
// calls, its number in the argument block's `cmd`, and its options with the
// codes the runtime's decoders read (flags and arguments numbered apart,
// holes included). These codes are a contract with runtime/cics_api: a code
// changed here is an option the runtime reads as another one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::translate {

// How an argument option reaches the command.
enum class ArgKind : uint8_t {
  Area,    // address and length of a data area
  Number,  // address of a native 32-bit integer (a temporary, copied from and back to the item)
  Pointer  // address of a pointer the command fills (SET)
};

struct FlagDef {
  const char* name;
  int16_t code;
};
struct ArgDef {
  const char* name;
  int16_t code;
  ArgKind kind;
};

struct CommandDef {
  const char* name;   // "READ", "WRITEQ TS", "SEND MAP"
  const char* entry;  // "VANTRELL_READ"
  int32_t number;     // the block's cmd
  std::vector<FlagDef> flags;
  std::vector<ArgDef> args;
  // Each group: at least one of its options must be given.
  std::vector<std::vector<const char*>> required;
  // Each group: at most one of its options may be given.
  std::vector<std::vector<const char*>> exclusive;
  // Entry points without a command behind them: the options are not checked
  // and nothing is passed (the runtime decodes nothing for them).
  bool unsupported = false;

  const FlagDef* flag(std::string_view n) const;
  const ArgDef* arg(std::string_view n) const;
};

const std::vector<CommandDef>& commands();
const CommandDef* command_by_name(std::string_view name);

// DFHRESP(name) values: the standard EXEC CICS response codes.
int dfhresp(std::string_view name);  // -1000 when unknown
// DFHVALUE(name) values (CVDA) of the options this runtime has.
int dfhvalue(std::string_view name);  // -1000 when unknown
// The condition names by response code, for HANDLE CONDITION.
bool is_condition(std::string_view name);

// HANDLE AID key names and the EIBAID byte each stands for (ANYKEY: -1).
int aid_byte(std::string_view key);  // -1000 when unknown

}  // namespace vantrell::translate
