// IDCAMS statements as job streams carry them: each statement form read
// into its command, the text rules (continuation, comments, columns,
// several statements), and the errors with their lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/files/idcams.hpp"

namespace vantrell::files {
namespace {

// The one statement of `text`, read into its command.
Command command_of(const std::string& text) {
  // Parses `text` and checks that it holds exactly one statement without reading errors; only the
  // first error's message is shown, and only when there is one, so indexing errors[0] stays within
  // the vector.
  const Parsed p = parse(text);
  EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors[0].message);
  EXPECT_EQ(p.statements.size(), 1u) << text;
  // EXPECT_* records a failure but does not leave the function, so this guard keeps statements[0]
  // from being read when the count is wrong; the default SetCode then makes any later check on
  // another command kind fail too.
  if (p.statements.size() != 1) return SetCode{};
  // interpret turns the read statement into one alternative of the Command variant, or into an
  // error whose message the expectation below prints.
  auto c = interpret(p.statements[0]);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message());
  // On an interpret failure a default SetCode is returned, so callers keep running and their own
  // field checks report the mismatch.
  return c.ok() ? c.value() : Command{SetCode{}};
}

// The command of the one statement of `text`, of the kind expected.
template <typename T>
T as(const std::string& text) {
  const Command c = command_of(text);
  // get_if yields null when the command holds another alternative, which is how a statement read
  // as the wrong kind shows up.
  const T* t = std::get_if<T>(&c);
  EXPECT_NE(t, nullptr) << text;
  // T{} is returned when the kind is wrong, so the caller's field checks fail instead of
  // dereferencing null.
  return t ? *t : T{};
}

// Each case's text must read, through parse and interpret, into a DefineCluster equal to `want`;
// cases cover continuation, abbreviations, comments, quoting, defaults and line-end forms.
TEST(Idcams, DefineClusterWithEveryOperandFormIdcamsUsersWrite) {
  struct Case {
    const char* name;
    const char* text;
    // Built below as {name, {key length, key offset}, average record size, maximum record size},
    // matching the KEYS and RECORDSIZE operands in order.
    vantrell_config::catalog::Cluster want;
  };
  // In the second case the cluster itself has no KEYS or RECORDSIZE, so the expected {8, 2}, 100
  // and 200 come from the DATA part's operands; with NAME alone, as in the defaults case, the keys
  // are {64, 0} and both record sizes 4089.
  const Case cases[] = {
      {"one line", " DEFINE CLUSTER (NAME(PROD.CUST) INDEXED KEYS(8 0) RECORDSIZE(80 80))",
       {"PROD.CUST", {8, 0}, 80, 80}},
      {"continued, space and volume operands, DATA and INDEX parts",
       " DEFINE CLUSTER (NAME(PROD.CUST) -\n"
       "        INDEXED CYLINDERS(5 1) VOLUMES(VOL001) -\n"
       "        SHAREOPTIONS(2 3) FREESPACE(10 10)) -\n"
       "   DATA (NAME(PROD.CUST.DATA) KEYS(8 2) RECORDSIZE(100 200) -\n"
       "         CISZ(4096)) -\n"
       "   INDEX (NAME(PROD.CUST.INDEX))\n",
       {"PROD.CUST", {8, 2}, 100, 200}},
      {"short forms, lower case, commas", " def cl (name(prod.cust), ixd, keys(8,0), recsz(80,80))",
       {"PROD.CUST", {8, 0}, 80, 80}},
      {"IDCAMS's defaults", " DEFINE CLUSTER (NAME(A.B))", {"A.B", {64, 0}, 4089, 4089}},
      {"quoted name, comment inside", " DEFINE CLUSTER (NAME('PROD.CUST') /* the key */ KEYS(8 0) RECSZ(80 80))",
       {"PROD.CUST", {8, 0}, 80, 80}},
      {"+ continues within a word", " DEFINE CLUSTER (NAME(PROD.CU+\n   ST) KEYS(8 0) RECSZ(80 80))",
       {"PROD.CUST", {8, 0}, 80, 80}},
      {"sequence numbers in columns 73-80",
       " DEFINE CLUSTER (NAME(PROD.CUST) KEYS(8 0) RECSZ(80 80))                 00010000",
       {"PROD.CUST", {8, 0}, 80, 80}},
      {"CR LF line ends", " DEFINE CLUSTER (NAME(PROD.CUST) -\r\n KEYS(8 0) RECSZ(80 80))\r\n",
       {"PROD.CUST", {8, 0}, 80, 80}},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure in this iteration with the case name, since all cases share
    // one test.
    SCOPED_TRACE(c.name);
    const Command cmd = command_of(c.text);
    const auto* d = std::get_if<DefineCluster>(&cmd);
    // ASSERT ends the test here if the command is of another kind, so d is never dereferenced when
    // null.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cluster, c.want);
  }
}

TEST(Idcams, OtherStatementForms) {
  {
    const Command c = command_of(
        " DEFINE ALTERNATEINDEX (NAME(PROD.CUST.AIX) RELATE(PROD.CUST) -\n"
        "   KEYS(4 8) NONUNIQUEKEY NOUPGRADE RECORDSIZE(40 400)) -\n"
        "   DATA (NAME(PROD.CUST.AIX.DATA))");
    const auto* a = std::get_if<DefineAlternateIndex>(&c);
    ASSERT_NE(a, nullptr);
    // NONUNIQUEKEY and NOUPGRADE leave both flags false; the braces list name, RELATE target, keys
    // {length, offset}, unique, upgrade.
    EXPECT_EQ(a->aix, (vantrell_config::catalog::AlternateIndex{"PROD.CUST.AIX", "PROD.CUST", {4, 8}, false, false}));
    // The abbreviations UNQK and UPG turn the same two flags on.
    const auto u = as<DefineAlternateIndex>(" DEF AIX (NAME(X.AIX) REL(X) KEYS(2 0) UNQK UPG)");
    EXPECT_TRUE(u.aix.unique);
    EXPECT_TRUE(u.aix.upgrade);
  }
  {
    // The UPDATE operand is accepted but is not part of the Path compared here, which holds only
    // the path name and its PATHENTRY.
    EXPECT_EQ(as<DefinePath>(" DEFINE PATH (NAME(PROD.CUST.PATH) PATHENTRY(PROD.CUST.AIX) UPDATE)").path,
              (vantrell_config::catalog::Path{"PROD.CUST.PATH", "PROD.CUST.AIX"}));
  }
  {
    const auto r = as<Repro>(" REPRO INFILE(ITEMS) OUTDATASET(PROD.CUST) REPLACE SKIP(2) COUNT(10)");
    // INFILE names a DD (is_dd true) while OUTDATASET names a data set, so one REPRO can mix both
    // kinds of endpoint.
    EXPECT_TRUE(r.in.is_dd);
    EXPECT_EQ(r.in.name, "ITEMS");
    EXPECT_FALSE(r.out.is_dd);
    EXPECT_EQ(r.out.name, "PROD.CUST");
    EXPECT_TRUE(r.replace);
    EXPECT_EQ(r.skip, 2u);
    EXPECT_EQ(r.count, 10u);
    // IDS and OFILE are the short forms with the directions swapped: a data set in, a DD out.
    const auto back = as<Repro>(" REPRO IDS(PROD.CUST) OFILE(OUT)");
    EXPECT_FALSE(back.in.is_dd);
    EXPECT_TRUE(back.out.is_dd);
    EXPECT_EQ(back.out.name, "OUT");
  }
  {
    const auto b = as<BuildIndex>(" BLDINDEX INDATASET(PROD.CUST) OUTDATASET(PROD.CUST.AIX)");
    EXPECT_EQ(b.in.name, "PROD.CUST");
    EXPECT_EQ(b.out.name, "PROD.CUST.AIX");
  }
  {
    // A single name without parentheses gives a one-element list; CLUSTER chooses the kind and
    // PURGE sets the flag.
    const auto d = as<Delete>(" DELETE PROD.CUST CLUSTER PURGE");
    EXPECT_EQ(d.names, std::vector<std::string>{"PROD.CUST"});
    EXPECT_EQ(d.kind, Delete::Kind::Cluster);
    EXPECT_TRUE(d.purge);
    // A parenthesised list gives one name per element, in order, and AIX selects the
    // alternate-index kind.
    const auto many = as<Delete>(" DEL (A.B C.D) AIX");
    EXPECT_EQ(many.names, (std::vector<std::string>{"A.B", "C.D"}));
    EXPECT_EQ(many.kind, Delete::Kind::AlternateIndex);
  }
  {
    const auto l = as<Listcat>(" LISTCAT ENTRIES(PROD.CUST PROD.CUST.AIX) ALL");
    EXPECT_EQ(l.entries.size(), 2u);
    EXPECT_TRUE(l.all);
    EXPECT_EQ(as<Listcat>(" LISTC LEVEL(PROD)").level, "PROD");
  }
  {
    // Spaces around "=" are allowed; MAXCC sets max, while LASTCC, written without spaces below,
    // leaves it false.
    const auto s = as<SetCode>(" SET MAXCC = 0");
    EXPECT_TRUE(s.max);
    EXPECT_EQ(s.value, 0);
    EXPECT_FALSE(as<SetCode>(" SET LASTCC=4").max);
  }
}

// parse must cut the text into statements at line ends and semicolons, ignore comments even across
// lines, and record for each statement the line its verb is on.
TEST(Idcams, StatementsAreSplitByLinesSemicolonsAndCommentsThatSpanLines) {
  const Parsed p = parse(
      "/* a job's SYSIN:\n"
      "   comments may span lines */\n"
      " DELETE A.B PURGE ; SET MAXCC = 0\n"
      "\n"
      " DEFINE PATH (NAME(A.P) - /* a comment before the next line */\n"
      "   PATHENTRY(A.X))\n"
      " LISTCAT /* a comment that goes on\n"
      "   past the end of the line */ ALL\n"
      " REPRO IFILE(IN) ODS('A.B;C')\n");
  // The streamed message is evaluated only when the assertion fails, and then errors[0] exists.
  ASSERT_TRUE(p.errors.empty()) << p.errors[0].message;
  std::vector<std::pair<std::string, int>> got;
  for (const auto& s : p.statements) got.emplace_back(s.verb, s.line);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"DELETE", 3}, {"SET", 3}, {"DEFINE", 5}, {"LISTCAT", 7}, {"REPRO", 9}}));
  // Index 3 is the LISTCAT; its ALL comes after a comment that spans a line end, and still belongs
  // to it.
  EXPECT_TRUE(std::get<Listcat>(interpret(p.statements[3]).value()).all);
  // A quoted ";" is part of the name (and makes it no data set name).
  EXPECT_FALSE(interpret(p.statements[4]).ok());
}

// Reading errors come from parse and carry the line where the statement begins; meaning errors
// come from interpret and name the line of the offending operand inside the message.
TEST(Idcams, ErrorsNameTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* says;
  };
  // Errors of reading: the statement is lost, the others are read.
  const Case syntax[] = {
      {"unclosed parenthesis", " LISTCAT\n DEFINE CLUSTER (NAME(A.B) -\n KEYS(8 0)\n LISTCAT", 2, "not closed"},
      {"closing parenthesis alone", " LISTCAT\n\n REPRO IFILE(A)) ODS(B)\n LISTCAT", 3, "without"},
      {"comment never closed", " LISTCAT\n LISTCAT /* and then\n nothing\n", 2, "comment"},
      {"quote never closed", " LISTCAT\n DELETE 'A.B\n LISTCAT", 2, "quoted"},
      {"no command first", " LISTCAT\n (A B)\n LISTCAT", 2, "must begin"},
      {"nested too deep", " LISTCAT\n DELETE " + std::string(100000, '(') + "\n LISTCAT", 2, "too deep"},
  };
  // Each reading error must be the only error, name its line and a key phrase, and leave at least
  // one other LISTCAT read.
  for (const auto& c : syntax) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].line, c.line);
    EXPECT_NE(p.errors[0].message.find(c.says), std::string::npos) << p.errors[0].message;
    // The LISTCAT statements around the faulty one show that parsing resumes after an error.
    EXPECT_GE(p.statements.size(), 1u);
  }
  // Errors of meaning: the message names the operand's line.
  const Case meaning[] = {
      {"unknown operand", " DEFINE CLUSTER (NAME(A.B) -\n KEY(8 0))", 2, "unknown operand 'KEY'"},
      {"key outside the record", " DEFINE CLUSTER (NAME(A.B) KEYS(8 76) RECSZ(80 80))", 1, "does not lie inside"},
      {"record too large", " DEFINE CLUSTER (NAME(A.B) KEYS(8 0) RECSZ(80 2147483647))", 1, "at most 1048576"},
      {"average above maximum", " DEFINE CLUSTER (NAME(A.B) KEYS(8 0) RECSZ(90 80))", 1, "average"},
      {"not a number", " DEFINE CLUSTER (NAME(A.B) -\n -\n KEYS(8 X))", 3, "offset must be a whole number"},
      {"one number", " DEFINE CLUSTER (NAME(A.B) KEYS(8))", 1, "two numbers"},
      {"no name", " DEFINE CLUSTER (KEYS(8 0))", 1, "NAME is missing"},
      {"bad name", " DEFINE CLUSTER (NAME(../ETC))", 1, "not a valid name"},
      {"name too long", " DEFINE CLUSTER (NAME(AAAAAAAAAA.BBBBBBBBBB.CCCCCCCCCC.DDDDDDDDDD.EEEE))", 1,
       "not a valid name"},
      {"numbered cluster", " DEFINE CLUSTER (NAME(A.B) NUMBERED RECSZ(80 80))", 1, "only INDEXED"},
      {"aix without relate", " DEFINE AIX (NAME(A.X) KEYS(4 0))", 1, "RELATE is missing"},
      {"path without entry", " DEFINE PATH (NAME(A.P))", 1, "PATHENTRY is missing"},
      {"define what", " DEFINE USERCATALOG (NAME(A))", 1, "not supported"},
      {"repro without output", " REPRO INFILE(IN)", 1, "output is missing"},
      {"repro operand of another", " REPRO INFILE(IN) ODS(A.B) KEYS(4 0)", 1, "not supported by REPRO"},
      {"delete nothing", " DELETE PURGE", 1, "needs the name"},
      {"set too high", " SET MAXCC = 20", 1, "at most 16"},
      {"unknown command", " ALTER A.B NEWNAME(C.D)", 1, "not a command"},
  };
  for (const auto& c : meaning) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    // As above, errors[0] is read only when the assertion fails and the vector is not empty.
    ASSERT_TRUE(p.errors.empty()) << p.errors[0].message;
    ASSERT_EQ(p.statements.size(), 1u);
    auto r = interpret(p.statements[0]);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("line " + std::to_string(c.line) + ":"), std::string::npos)
        << r.error().message();
  }
}

}  // namespace
}  // namespace vantrell::files
