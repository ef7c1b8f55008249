// IDCAMS statements as job streams carry them, read into commands.
//
// Text rules: columns 73 and after are ignored (sequence numbers); a
// statement ends at the end of a line unless the line's last non-blank
// character (outside comments) is "-" (the next line goes on after a blank)
// or "+" (the next line goes on at its first non-blank character, within the
// same word); ";" ends a statement too; comments are "/* ... */" and may span
// lines. Operands are KEYWORD or KEYWORD(values), values separated by blanks
// or commas, nested as DEFINE CLUSTER (...) DATA (...) INDEX (...) needs;
// 'quoted' names are taken as written. Keywords may be written in full or
// with their usual abbreviations (DEF CL, RECSZ, NUKEY, PENT, IDS, ...), in
// upper or lower case; names are taken in upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/catalog.hpp"
#include "support/error.hpp"

namespace vantrell::files {

// One operand: a word, a 'quoted' string, or a word followed by a list in
// parentheses (a list without a word stands for "(A B)").
struct Node {
  std::string word;
  bool quoted = false;
  bool has_list = false;
  std::vector<Node> list;
  int line = 0;
};

struct Statement {
  std::string verb;  // upper case, as written (DEF, DEFINE, ...)
  std::vector<Node> operands;
  int line = 0;  // where it begins
};

// A statement that cannot be read: its line and why.
struct SyntaxError {
  int line = 0;
  std::string message;
};

// Splits SYSIN text into statements. Each statement that cannot be read is
// an error of its own; the reading goes on with the next statement.
struct Parsed {
  std::vector<Statement> statements;
  std::vector<SyntaxError> errors;
};
Parsed parse(const std::string& text);

// Where REPRO or BLDINDEX reads or writes: a data set of the catalog, or a
// flat file named on the command line for a DD name (INFILE/OUTFILE).
struct Place {
  bool is_dd = false;
  std::string name;
};

struct DefineCluster {
  vantrell_config::catalog::Cluster cluster;
};
struct DefineAlternateIndex {
  vantrell_config::catalog::AlternateIndex aix;
};
struct DefinePath {
  vantrell_config::catalog::Path path;
};
struct BuildIndex {
  Place in, out;
};
struct Delete {
  enum class Kind { Any, Cluster, AlternateIndex, Path };
  std::vector<std::string> names;
  Kind kind = Kind::Any;
  bool purge = false;
};
struct Repro {
  Place in, out;
  bool replace = false;
  uint64_t skip = 0;
  std::optional<uint64_t> count;
};
struct Listcat {
  std::vector<std::string> entries;  // empty: every entry
  std::string level;                 // a name prefix (qualifiers), or empty
  bool all = false;                  // ALL: every attribute
};
struct SetCode {
  bool max = true;  // MAXCC or LASTCC
  int value = 0;
};

using Command = std::variant<DefineCluster, DefineAlternateIndex, DefinePath, BuildIndex, Delete, Repro, Listcat,
                             SetCode>;

// The command of one statement, or why it is refused (the message names
// the operand; the caller adds the statement and its line).
Result<Command> interpret(const Statement& statement);

// The statement's name for messages: "DEFINE CLUSTER", "REPRO", ...
std::string describe(const Statement& statement);

}  // namespace vantrell::files
