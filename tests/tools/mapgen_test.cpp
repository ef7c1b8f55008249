// vantrell-mapgen: descriptions in, map files that the reader accepts out,
// and a copybook whose layout matches the slots the reader computes.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <vector>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "terminal/physical/physical.hpp"

using namespace dorvane;

namespace {

// Result of one shell command: its exit code, or -1 when it could not be started or did not exit
// normally, and all it wrote.
struct Outcome {
  int status;
  std::string output;
};

// Runs `cmd` through the shell, collecting stdout and stderr together, then waits for it and
// decodes the exit status.
Outcome run(const std::string& cmd) {
  Outcome r{-1, ""};
  // "2>&1" merges stderr into the pipe, so the error messages the tests search for land in output.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  // A process killed by a signal yields -1, which no test accepts as success or as an orderly
  // error, so a crash fails the test.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Gives each test its own fresh temporary directory, removed afterwards, in which descriptions,
// map files and copybooks are written.
class Mapgen : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal pointer.
    char tmpl[] = "/tmp/vantrell-mapgen-XXXXXX";
    // A failed ASSERT in SetUp skips the test body, so dir_ is never used empty.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // The path is single-quoted for the shell; dir_ comes from the template above and holds no
  // quote.
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }

  Outcome generate(const std::string& description, const std::string& extra = "") {
    // The temporary ofstream is flushed and closed at the end of this statement, so the tool sees
    // the whole description.
    std::ofstream(dir_ + "/in.txt") << description;
    // VANTRELL_MAPGEN is the tool's path; it reads in.txt and writes out.map, and `extra` carries
    // options such as --copybook.
    return run(std::string(VANTRELL_MAPGEN) + " " + dir_ + "/in.txt " + dir_ + "/out.map " + extra);
  }

  std::string dir_;
};

const char* kTwoMaps = R"(
mapset CUSTSET            # two maps in one mapset
map CUSTMNU attrs=color,highlight ctrls=freekb,alarm,frset
  field pos=0,30 attr=askip,bright color=yellow initial="CUSTOMER MENU"
  field name=OPTION pos=2,10 length=1 attr=unprot,num,ic hilight=underline validn=mustenter
  skip
  field name=MSG pos=22,0 length=79 attr=prot color=red
map CUSTDTL ctrls=print,length
  field name=CUSTNO pos=1,1 length=6 attr=unprot,fset initial="000001"
  field name="SECRET" pos=2,1 length=8 attr=unprot,dark pad=space
  field pos=3,1 initial="Caf\u00e9" attr=prot
)";

}  // namespace

TEST_F(Mapgen, TwoMapsRoundTrip) {
  std::string desc = kTwoMaps;
  // The last field's text is UTF-8 (é is two bytes).
  desc.replace(desc.find("Caf\\u00e9"), 9, "Caf\xC3\xA9");
  auto r = generate(desc);
  ASSERT_EQ(r.status, 0) << r.output;
  // physical::parse reads the generated map file back as the runtime would, so each check below
  // compares the tool's output as that reader sees it.
  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok()) << screens.error().message();
  ASSERT_EQ(screens->size(), 2u);

  const auto& menu = (*screens)[0];
  EXPECT_EQ(menu.name, "CUSTMNU");
  EXPECT_TRUE(menu.attrs.color && menu.attrs.highlight);
  EXPECT_EQ(menu.attrs.count(), 2u);
  EXPECT_TRUE(menu.ctrls.freekb && menu.ctrls.alarm && menu.ctrls.frset && !menu.ctrls.print);
  // Four fields: the unnamed title, OPTION, the skip (which counts as a field) and MSG.
  ASSERT_EQ(menu.fields.size(), 4u);
  EXPECT_EQ(menu.fields[0].content, "CUSTOMER MENU");
  // askip gives skip, bright gives intense, and no unprot means not writable.
  EXPECT_TRUE(menu.fields[0].skip && menu.fields[0].intense && !menu.fields[0].write);
  EXPECT_EQ(menu.fields[0].color, terminal::data::Color::Yellow);
  EXPECT_FALSE(menu.fields[0].name.has_value());
  const auto& option = menu.fields[1];
  EXPECT_EQ(option.name, "OPTION");
  EXPECT_TRUE(option.write && option.numeric_only);
  EXPECT_EQ(option.highlight, terminal::data::Highlight::Underscore);
  EXPECT_TRUE(option.validation.mandatory_entry);
  // OPTION has no initial text, so its one byte of content comes from its length alone.
  EXPECT_EQ(option.content, std::string(1, '\0'));  // padded with nulls
  // The first named field's slot starts at 12 because the unnamed title gets no slot and the
  // symbolic map begins with a 12-byte prefix.
  EXPECT_EQ(option.symbolic_addr, 12u);
  // ic puts the cursor on OPTION's first data byte: pos 2,10 is the attribute byte, so the data
  // starts at column 11.
  EXPECT_EQ(menu.cursor, std::make_pair(std::uint8_t{2}, std::uint8_t{11}));
  // OPTION's one data byte takes column 11, so the skip lands on column 12.
  EXPECT_EQ(menu.fields[2].position, std::make_pair(std::uint8_t{2}, std::uint8_t{12}));  // the skip
  // OPTION's slot is 1 data byte plus 3 (length and flag) plus 2 attribute bytes for the map's
  // colour and highlight, so MSG's slot follows at 12 + 6 = 18.
  EXPECT_EQ(menu.fields[3].symbolic_addr, 12u + 1 + 3 + 2);

  const auto& detail = (*screens)[1];
  EXPECT_EQ(detail.name, "CUSTDTL");
  EXPECT_TRUE(detail.ctrls.print && detail.ctrls.length);
  EXPECT_EQ(detail.attrs.count(), 0u);
  EXPECT_EQ(detail.fields[0].content, "000001");
  // fset sets the modified data tag, so the field is sent back even if unchanged.
  EXPECT_TRUE(detail.fields[0].mdt);
  EXPECT_TRUE(detail.fields[1].hidden);
  // dark hides the field and pad=space fills its 8 bytes with blanks instead of nulls.
  EXPECT_EQ(detail.fields[1].content, "        ");
  EXPECT_EQ(detail.fields[1].symbolic_addr, 12u + 6 + 3 + 4);
  EXPECT_EQ(detail.fields[2].content, "Caf\xC3\xA9");
  // size counts bytes: "Café" is 4 characters but 5 bytes in UTF-8.
  EXPECT_EQ(detail.fields[2].size, 5u);
}

TEST_F(Mapgen, ShortMapNamesArePaddedWithBlanks) {
  ASSERT_EQ(generate("map M1\n field pos=0,0 initial=x\n").status, 0);
  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok());
  // "M1" gets 5 trailing blanks, making the name 7 characters, the longest a map name may have.
  EXPECT_EQ((*screens)[0].name, "M1     ");
}

// Each control word sets its own control in the map the reader sees, and no
// other (freekb and alarm are neighbouring bits).
TEST_F(Mapgen, EachControlWordSetsItsControl) {
  using C = terminal::screen::ScreenCtrls;
  // Each case expects exactly one control set, via designated initializers, and compares the whole
  // ScreenCtrls so a stray neighbouring bit also fails.
  const std::pair<const char*, C> cases[] = {
      {"print", C{.print = true}},   {"length", C{.length = true}}, {"freekb", C{.freekb = true}},
      {"alarm", C{.alarm = true}},   {"frset", C{.frset = true}},
  };
  for (const auto& [word, want] : cases) {
    ASSERT_EQ(generate(std::string("map M ctrls=") + word + "\n field pos=0,0 initial=x\n").status, 0) << word;
    auto screens = physical::parse(dir_ + "/out.map");
    ASSERT_TRUE(screens.ok()) << word;
    // debug() prints all controls, so a failure shows which other bit was set.
    EXPECT_EQ((*screens)[0].ctrls, want) << word << ": " << (*screens)[0].ctrls.debug();
  }
}

// Each bad description must make the tool exit with status 1 and print a message holding the line;
// numbers of 23 digits must be reported with their text as out of range rather than wrap around.
TEST_F(Mapgen, DescriptionErrors) {
  struct Case {
    const char* description;
    const char* message;
  };
  // "pos=42,70 length=10" fails because the data runs past column 79 of the last row, while
  // length=8 fits and only the later skips go beyond the screen.
  const Case cases[] = {
      {"", "the description holds no map"},
      {"field pos=0,0\n", "line 1: field before any map"},
      {"map M\nskip\n", "line 2: a skip cannot be the first field of a map"},
      {"map TOOLONGNAME\n", "line 1: map name must have 1 to 7 characters"},
      {"map M\nfield length=3\n", "line 2: field needs pos=ROW,COL"},
      {"map M\nfield pos=0,0 length=2 initial=\"abc\"\n", "line 2: initial text longer than the field"},
      {"map M\nfield pos=43,0\n", "line 2: row must be at most 42: 43"},
      {"map M\nfield pos=0,80\n", "line 2: column must be at most 79: 80"},
      {"map M\nfield pos=99999999999999999999999,0\n", "line 2: row must be at most 42: 99999999999999999999999"},
      {"map M\nfield pos=0,99999999999999999999999\n", "line 2: column must be at most 79"},
      {"map M\nfield pos=0,0 length=99999999999999999999999\n", "line 2: length must be at most 255"},
      {"map M\nfield pos=42,70 length=10\n", "line 2: field reaches beyond the screen (43 rows of 80 columns)"},
      {"map M\nfield pos=42,70 length=8\nskip\nskip\n", "line 4: skip beyond the end of the screen"},
      {"map M\nfield pos=0,0 name=\"A\xff\"\n", "line 2: field name is not UTF-8"},
      {"map M\nfield pos=0,0 initial=\"\xc3(\"\n", "line 2: initial text is not UTF-8"},
      {"map M\nfield pos=0,0 length=300\n", "line 2: length must be at most 255: 300"},
      {"map M\nfield pos=0,0 color=mauve\n", "line 2: unknown colour: mauve"},
      {"map M\nfield pos=0,0 attr=unprot,shiny\n", "line 2: unknown field attribute: shiny"},
      {"map M\nfield pos=0,0 name=ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\n", "line 2: field name longer than 29 bytes"},
      {"map M attrs=sparkle\n", "line 1: unknown map attribute: sparkle"},
      {"map M\nfield pos=0,0 initial=\"open\n", "line 2: unterminated quoted text"},
      {"map M\nbox\n", "line 2: unknown statement: box"},
  };
  for (const auto& c : cases) {
    auto r = generate(c.description);
    // Status 1 is the description-error exit, distinct from the 2 checked below.
    EXPECT_EQ(r.status, 1) << c.description;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.description << " -> " << r.output;
  }
  // Run without arguments, the tool exits with 2.
  EXPECT_EQ(run(std::string(VANTRELL_MAPGEN)).status, 2);
}

// The copybook compiles with cobc, and the data of each named field lands
// where the reader's symbolic offset says (slot + 3 + attribute bytes).
TEST_F(Mapgen, CopybookMatchesSymbolicLayout) {
  // The copybook is written under the mapset's name, so the COBOL program below can COPY CUSTSET
  // from dir_.
  auto r = generate(kTwoMaps, "--copybook " + dir_ + "/CUSTSET.cpy");
  ASSERT_EQ(r.status, 0) << r.output;
  // The program fills each map's input record with dots, stores values into data and length items,
  // and DISPLAYs the record, so each printed line shows the bytes at the offsets the copybook
  // gave.
  std::ofstream(dir_ + "/prog.cob") << R"(       IDENTIFICATION DIVISION.
       PROGRAM-ID. LAYOUT.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY CUSTSET.
       PROCEDURE DIVISION.
           MOVE ALL "." TO CUSTMNUI.
           MOVE "7" TO OPTIONI.
           MOVE "MESSAGE" TO MSGO.
           MOVE 1 TO OPTIONL.
           DISPLAY CUSTMNUI.
           MOVE ALL "." TO CUSTDTLI.
           MOVE "123456" TO CUSTNOI.
           MOVE "PASSWORD" TO SECRETO.
           DISPLAY CUSTDTLI.
           STOP RUN.
)";
  // VANTRELL_COBC is the COBOL compiler's path; -x builds an executable and -I lets COPY find
  // CUSTSET.cpy in dir_.
  auto c = run(std::string(VANTRELL_COBC) + " -x -I " + dir_ + " -o " + dir_ + "/layout " + dir_ + "/prog.cob");
  ASSERT_EQ(c.status, 0) << c.output;
  auto out = run(dir_ + "/layout");
  ASSERT_EQ(out.status, 0) << out.output;
  std::istringstream lines(out.output);
  std::string menu_line, detail_line;
  // The first DISPLAY line is CUSTMNUI and the second CUSTDTLI, in the program's order.
  std::getline(lines, menu_line);
  std::getline(lines, detail_line);

  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok());
  // A field's data offset in the record: its slot start, plus 3 for the length halfword and flag
  // byte, plus the map's attribute bytes; 0 when no field has that name.
  auto data_at = [](const terminal::screen::Screen& s, const std::string& name) {
    for (const auto& f : s.fields)
      if (f.name == name) return *f.symbolic_addr + 3 + s.attrs.slot_attribute_bytes();
    return std::size_t{0};
  };
  const auto& menu = (*screens)[0];
  // Checked before the substr calls, so none of them starts past the end of the line and throws.
  ASSERT_GE(menu_line.size(), data_at(menu, "MSG") + 79);
  EXPECT_EQ(menu_line.substr(data_at(menu, "OPTION"), 1), "7");
  EXPECT_EQ(menu_line.substr(data_at(menu, "MSG"), 7), "MESSAGE");
  // OPTIONL, at the slot start, holds 1 after MOVE 1 TO OPTIONL; its bytes 0x00 0x01 show the
  // halfword is big-endian.
  EXPECT_EQ(menu_line.substr(*menu.fields[1].symbolic_addr, 2), std::string("\0\1", 2));  // big-endian length
  // MSG is the last field, so the record ends exactly at its 79 data bytes.
  EXPECT_EQ(menu_line.size(), data_at(menu, "MSG") + 79);

  const auto& detail = (*screens)[1];
  EXPECT_EQ(detail_line.substr(data_at(detail, "CUSTNO"), 6), "123456");
  EXPECT_EQ(detail_line.substr(data_at(detail, "SECRET"), 8), "PASSWORD");
  // SECRET is the detail map's last field, so the record ends with its 8 bytes.
  EXPECT_EQ(detail_line.size(), data_at(detail, "SECRET") + 8);
}

// ---------------------------------------------------------------------------
// BMS macro source.

namespace {

// BMS lines in assembler columns: `text` up to column 71, a continuation
// mark in column 72 when `more`, a sequence number in 73-80.
std::string asm_line(const std::string& text, bool more = false, int seq = 0) {
  // resize cuts longer text or pads shorter with blanks to 71 columns, keeping column 72 free for
  // the mark.
  std::string l = text;
  l.resize(71, ' ');
  // Any non-blank in column 72 marks the statement as going on in the next line.
  l += more ? 'X' : ' ';
  char num[9];
  // "%08d" writes 8 digits, and the 9-byte buffer leaves room for the terminating NUL; the 8
  // digits fill columns 73 to 80.
  std::snprintf(num, sizeof num, "%08d", seq);
  return l + num + "\n";
}

// Three maps: extended attributes C and H (declared as H, C: the bytes keep
// the standard order), none, and EXTATT=YES (C, P, H, V); OCCURS, a GRPNAME
// group, PICIN/PICOUT, continuation lines in operands and in a quoted value.
std::string layout_source() {
  // Each map field below is one DFHMDF; continuation lines resume in column 16 after 15 blanks.
  std::string s;
  s += asm_line("* LAYOUT TEST MAPSET", false, 100);
  s += asm_line("LAYSET   DFHMSD TYPE=&SYSPARM,MODE=INOUT,LANG=COBOL,TIOAPFX=YES,", true, 200);
  s += asm_line("               STORAGE=AUTO,CTRL=FREEKB", false, 300);
  s += asm_line("SIGNA    DFHMDI SIZE=(24,80),DSATTS=(HILIGHT,COLOR),MAPATTS=(COLOR,", true, 400);
  s += asm_line("               HILIGHT)", false, 500);
  // The doubled quote stands for one quote, and the value runs on over the line end, giving "IT'S
  // A TITLE" as the test checks.
  s += asm_line("         DFHMDF POS=(1,2),LENGTH=70,ATTRB=(ASKIP,BRT),INITIAL='IT''S A ", true, 600);
  s += asm_line("               TITLE'", false, 700);
  s += asm_line("USERID   DFHMDF POS=(2,2),LENGTH=8,ATTRB=(UNPROT,IC)", false, 800);
  // OCCURS=3 makes three fields of 5 bytes each, placed one after another on the same row.
  s += asm_line("ITEM     DFHMDF POS=(4,2),LENGTH=5,ATTRB=UNPROT,OCCURS=3", false, 900);
  // MO, SEP1 and DD form group DATEG: MO's attribute byte at column 10 and its 2 data bytes end at
  // 12, so SEP1 starts at 13 and DD at 14; the members after the first take no attribute byte.
  s += asm_line("MO       DFHMDF POS=(6,10),LENGTH=2,ATTRB=NUM,GRPNAME=DATEG,PICOUT='99'", false, 1000);
  s += asm_line("SEP1     DFHMDF POS=(6,13),LENGTH=1,GRPNAME=DATEG,INITIAL='-'", false, 1100);
  s += asm_line("DD       DFHMDF POS=(6,14),LENGTH=2,GRPNAME=DATEG,PICOUT='99'", false, 1200);
  // PICIN 9(5)V99 takes 7 bytes, the same as LENGTH, as required by the PICIN error case below.
  s += asm_line("AMT      DFHMDF POS=(8,2),LENGTH=7,ATTRB=(UNPROT,NUM),PICIN='9(5)V99',", true, 1300);
  s += asm_line("               PICOUT='ZZZ9.99'", false, 1400);
  s += asm_line("SIGNB    DFHMDI SIZE=(24,80)", false, 1500);
  s += asm_line("NAME     DFHMDF POS=(1,1),LENGTH=10,ATTRB=UNPROT", false, 1600);
  s += asm_line("CODE     DFHMDF POS=(2,1),LENGTH=3,ATTRB=UNPROT", false, 1700);
  // EXTATT=YES gives this map all four attribute bytes, as SIGNCO's C, P, H and V items show.
  s += asm_line("SIGNC    DFHMDI SIZE=(24,80),EXTATT=YES", false, 1800);
  s += asm_line("X        DFHMDF POS=(1,1),LENGTH=4,ATTRB=UNPROT", false, 1900);
  s += asm_line("         DFHMSD TYPE=FINAL", false, 2000);
  s += asm_line("         END", false, 2100);
  return s;
}

// The same symbolic maps written by hand from the published layout rules:
// 12-byte prefix; per field L (halfword), F redefined by A, the extended
// attribute bytes (in the input view as FILLER, named in the output view in
// the order C, P, H, V), I; O in the output view.
const char* kHandCopybook = R"(       01  SIGNAI.
           02  FILLER PIC X(12).
           02  USERIDL COMP PIC S9(4).
           02  USERIDF PICTURE X.
           02  FILLER REDEFINES USERIDF.
             03  USERIDA PICTURE X.
           02  FILLER PICTURE X(2).
           02  USERIDI PIC X(8).
           02  ITEM-IN OCCURS 3 TIMES.
             03  ITEML COMP PIC S9(4).
             03  ITEMF PICTURE X.
             03  FILLER PICTURE X(2).
             03  ITEMI PIC X(5).
           02  DATEG.
             03  MOL COMP PIC S9(4).
             03  MOF PICTURE X.
             03  FILLER PICTURE X(2).
             03  MOI PIC X(2).
             03  SEP1I PIC X(1).
             03  DDI PIC X(2).
           02  AMTL COMP PIC S9(4).
           02  AMTF PICTURE X.
           02  FILLER PICTURE X(2).
           02  AMTI PIC 9(5)V99.
       01  SIGNAO REDEFINES SIGNAI.
           02  FILLER PIC X(12).
           02  FILLER PICTURE X(3).
           02  USERIDC PICTURE X.
           02  USERIDH PICTURE X.
           02  USERIDO PIC X(8).
           02  ITEM-OUT OCCURS 3 TIMES.
             03  FILLER PICTURE X(3).
             03  ITEMC PICTURE X.
             03  ITEMH PICTURE X.
             03  ITEMO PIC X(5).
           02  DATEG-OUT.
             03  FILLER PICTURE X(3).
             03  MOC PICTURE X.
             03  MOH PICTURE X.
             03  MOO PIC 99.
             03  SEP1O PIC X(1).
             03  DDO PIC 99.
           02  FILLER PICTURE X(3).
           02  AMTC PICTURE X.
           02  AMTH PICTURE X.
           02  AMTO PIC ZZZ9.99.
       01  SIGNBI.
           02  FILLER PIC X(12).
           02  NAMEL COMP PIC S9(4).
           02  NAMEF PICTURE X.
           02  NAMEI PIC X(10).
           02  CODEL COMP PIC S9(4).
           02  CODEF PICTURE X.
           02  CODEI PIC X(3).
       01  SIGNBO REDEFINES SIGNBI.
           02  FILLER PIC X(12).
           02  FILLER PICTURE X(3).
           02  NAMEO PIC X(10).
           02  FILLER PICTURE X(3).
           02  CODEO PIC X(3).
       01  SIGNCI.
           02  FILLER PIC X(12).
           02  XL COMP PIC S9(4).
           02  XF PICTURE X.
           02  FILLER PICTURE X(4).
           02  XI PIC X(4).
       01  SIGNCO REDEFINES SIGNCI.
           02  FILLER PIC X(12).
           02  FILLER PICTURE X(3).
           02  XC PICTURE X.
           02  XP PICTURE X.
           02  XH PICTURE X.
           02  XV PICTURE X.
           02  XO PIC X(4).
)";

// Every item of the table, with the 01 level it lies in.
const std::pair<const char*, const char*> kLayoutItems[] = {
    {"SIGNAI", "USERIDL"},  {"SIGNAI", "USERIDF"},  {"SIGNAI", "USERIDA"},  {"SIGNAI", "USERIDI"},
    {"SIGNAI", "USERIDC"},  {"SIGNAI", "USERIDH"},  {"SIGNAI", "USERIDO"},  {"SIGNAI", "ITEML(1)"},
    {"SIGNAI", "ITEML(2)"}, {"SIGNAI", "ITEMF(3)"}, {"SIGNAI", "ITEMI(3)"}, {"SIGNAI", "ITEMC(2)"},
    {"SIGNAI", "ITEMH(3)"}, {"SIGNAI", "ITEMO(3)"}, {"SIGNAI", "MOL"},      {"SIGNAI", "MOF"},
    {"SIGNAI", "MOI"},      {"SIGNAI", "SEP1I"},    {"SIGNAI", "DDI"},      {"SIGNAI", "MOC"},
    {"SIGNAI", "MOH"},      {"SIGNAI", "MOO"},      {"SIGNAI", "SEP1O"},    {"SIGNAI", "DDO"},
    {"SIGNAI", "AMTL"},     {"SIGNAI", "AMTF"},     {"SIGNAI", "AMTI"},     {"SIGNAI", "AMTC"},
    {"SIGNAI", "AMTH"},     {"SIGNAI", "AMTO"},     {"SIGNAI", "SIGNAI"},   {"SIGNBI", "NAMEL"},
    {"SIGNBI", "NAMEF"},    {"SIGNBI", "NAMEI"},    {"SIGNBI", "NAMEO"},    {"SIGNBI", "CODEL"},
    {"SIGNBI", "CODEF"},    {"SIGNBI", "CODEI"},    {"SIGNBI", "CODEO"},    {"SIGNBI", "SIGNBI"},
    {"SIGNCI", "XL"},       {"SIGNCI", "XF"},       {"SIGNCI", "XC"},       {"SIGNCI", "XP"},
    {"SIGNCI", "XH"},       {"SIGNCI", "XV"},       {"SIGNCI", "XI"},       {"SIGNCI", "XO"},
    {"SIGNCI", "SIGNCI"},
};

// A program that prints "item offset length" for every item of the table.
std::string layout_program() {
  // BASE-N and ITEM-N redefine the pointers as integers so the two addresses can be subtracted,
  // giving each item's offset from the start of its 01 level.
  std::string p = R"(       IDENTIFICATION DIVISION.
       PROGRAM-ID. LAYOUT.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY LAYSET.
       01  BASE-P USAGE POINTER.
       01  BASE-N REDEFINES BASE-P PIC 9(18) COMP-5.
       01  ITEM-P USAGE POINTER.
       01  ITEM-N REDEFINES ITEM-P PIC 9(18) COMP-5.
       01  ITEM-OFF PIC 9(5).
       01  ITEM-LEN PIC 9(5).
       PROCEDURE DIVISION.
)";
  // For each table entry the program prints the item name, its offset from the 01 level and its
  // LENGTH OF, as zero-padded 5-digit numbers; output items such as USERIDC are measured from
  // SIGNAI because SIGNAO redefines it.
  for (const auto& [group, item] : kLayoutItems) {
    p += std::string("           SET BASE-P TO ADDRESS OF ") + group + "\n";
    p += std::string("           SET ITEM-P TO ADDRESS OF ") + item + "\n";
    p += "           COMPUTE ITEM-OFF = ITEM-N - BASE-N\n";
    p += std::string("           MOVE LENGTH OF ") + item + " TO ITEM-LEN\n";
    p += std::string("           DISPLAY \"") + item + " \" ITEM-OFF \" \" ITEM-LEN\n";
  }
  p += "           STOP RUN.\n";
  return p;
}

}  // namespace

// The copybook written from BMS source places every item where a copybook
// written by hand from the published layout places it, with its length; and
// the map file's slots agree with both.
TEST_F(Mapgen, BmsCopybookLayoutMatchesTheStandardLayout) {
  // The same program is compiled twice, once against the generated copybook and once against the
  // one written by hand, and the two outputs must agree line for line.
  std::ofstream(dir_ + "/in.bms") << layout_source();
  const std::string gen = dir_ + "/gen", hand = dir_ + "/hand";
  // Both copybooks are called LAYSET.cpy, so only the -I directory decides which one COPY LAYSET
  // picks up.
  ASSERT_EQ(run("mkdir -p " + gen + " " + hand).status, 0);
  auto r = run(std::string(VANTRELL_MAPGEN) + " " + dir_ + "/in.bms " + dir_ + "/out.map --copybook " + gen +
               "/LAYSET.cpy");
  ASSERT_EQ(r.status, 0) << r.output;
  std::ofstream(hand + "/LAYSET.cpy") << kHandCopybook;
  std::ofstream(dir_ + "/prog.cob") << layout_program();
  std::string outputs[2];
  for (int k = 0; k < 2; ++k) {
    const std::string& inc = k == 0 ? gen : hand;
    // Each build puts its executable in its own include directory, so the two runs do not
    // overwrite each other.
    auto c = run(std::string(VANTRELL_COBC) + " -x -I " + inc + " -o " + inc + "/layout " + dir_ + "/prog.cob");
    ASSERT_EQ(c.status, 0) << c.output;
    auto out = run(inc + "/layout");
    ASSERT_EQ(out.status, 0) << out.output;
    outputs[k] = out.output;
  }
  // Line by line, so that a failure names the item.
  std::istringstream g(outputs[0]), h(outputs[1]);
  std::map<std::string, std::pair<unsigned, unsigned>> at;
  // The hand-written output drives the loop, so every item it lists must also come from the
  // generated copybook.
  for (std::string gl, hl; std::getline(h, hl);) {
    ASSERT_TRUE(std::getline(g, gl)) << "missing: " << hl;
    EXPECT_EQ(gl, hl);
    std::istringstream w(hl);
    std::string name;
    unsigned off, len;
    w >> name >> off >> len;
    // The hand layout's offset and length per item, looked up by name below.
    at[name] = {off, len};
  }
  // Every table item gives a line with its own name, so the map size equals the table size.
  EXPECT_EQ(at.size(), std::size(kLayoutItems));

  // The runtime reads each named slot's data at symbolic address + 3 + the
  // attribute bytes: where the I items stand.
  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok()) << screens.error().message();
  ASSERT_EQ(screens->size(), 3u);
  // Only named fields have slots; the unnamed title of SIGNA is therefore absent.
  std::vector<std::pair<std::size_t, std::size_t>> slots[3];  // data offset, size of named fields
  for (int m = 0; m < 3; ++m)
    for (const auto& f : (*screens)[m].fields)
      if (f.name) slots[m].push_back({*f.symbolic_addr + 3 + (*screens)[m].attrs.slot_attribute_bytes(), f.size});
  using Slots = std::vector<std::pair<std::size_t, std::size_t>>;
  // For ITEM occurrences 1 and 2 the data lies 5 bytes past their L item: 2 length bytes, 1 flag
  // byte and 2 attribute bytes; the DATEG group appears as one 5-byte slot starting at MOI.
  EXPECT_EQ(slots[0], (Slots{{at["USERIDI"].first, 8},
                             {at["ITEML(1)"].first + 5, 5},
                             {at["ITEML(2)"].first + 5, 5},
                             {at["ITEMI(3)"].first, 5},
                             {at["MOI"].first, 5},
                             {at["AMTI"].first, 7}}));
  EXPECT_EQ(slots[1], (Slots{{at["NAMEI"].first, 10}, {at["CODEI"].first, 3}}));
  EXPECT_EQ(slots[2], (Slots{{at["XI"].first, 4}}));
  // SIGNAI's length ends exactly after AMTI's 7 bytes, so no padding follows the last field.
  EXPECT_EQ(at["SIGNAI"].second, at["AMTI"].first + 7);

  // The screen: OCCURS fields one after another, the group one field with
  // its members' texts in place, the quoted text continued over a line.
  const auto& a = (*screens)[0];
  // LENGTH=70 holds the 12 characters of the title and 58 null bytes.
  EXPECT_EQ(a.fields[0].content, "IT'S A TITLE" + std::string(58, '\0'));
  // POS counts from 1 and screen positions from 0, so POS=(4,2) becomes row 3, column 1; each
  // later occurrence starts 1 + 5 columns further on.
  EXPECT_EQ(a.fields[2].position, std::make_pair(std::uint8_t{3}, std::uint8_t{1}));
  EXPECT_EQ(a.fields[3].position, std::make_pair(std::uint8_t{3}, std::uint8_t{7}));
  EXPECT_EQ(a.fields[4].position, std::make_pair(std::uint8_t{3}, std::uint8_t{13}));
  // The group is one field at POS=(6,10) less one on each axis; its 5 bytes hold SEP1's "-"
  // between MO's and DD's null bytes.
  EXPECT_EQ(a.fields[5].position, std::make_pair(std::uint8_t{5}, std::uint8_t{9}));
  EXPECT_EQ(a.fields[5].content, std::string("\0\0-\0\0", 5));
  // The group takes MO's NUM attribute; writable even though MO has no UNPROT.
  EXPECT_TRUE(a.fields[5].write && a.fields[5].numeric_only);
  // USERID's IC puts the cursor on its first data byte: POS (2,2) gives row 1, column 2 after the
  // move to zero-based.
  EXPECT_EQ(a.cursor, std::make_pair(std::uint8_t{1}, std::uint8_t{2}));
  EXPECT_TRUE(a.ctrls.freekb);
  // The map's MAPATTS=(COLOR, HILIGHT) sets exactly these two attributes.
  EXPECT_TRUE(a.attrs.color && a.attrs.highlight && a.attrs.count() == 2);
  // SIGNB declares no attributes, so its slots have no attribute bytes, while EXTATT=YES gives
  // SIGNC four.
  EXPECT_EQ((*screens)[1].attrs.slot_attribute_bytes(), 0u);
  EXPECT_EQ((*screens)[2].attrs.slot_attribute_bytes(), 4u);
}

// Every error of a BMS source names the file, the line and the operand.
TEST_F(Mapgen, BmsErrorsNameTheLineAndTheOperand) {
  const std::string head = asm_line("MS       DFHMSD TYPE=MAP,LANG=COBOL") + asm_line("M        DFHMDI SIZE=(24,80)");
  struct Case {
    std::string source;
    const char* message;
  };
  // Each message must follow "path: " and "line N: " and, where an operand is at fault, its name;
  // the group case names the column the next member must start at, 1 + 1 + 2 = 4.
  const Case cases[] = {
      {head + asm_line("F        DFHMDF LENGTH=3"), "line 3: POS: DFHMDF needs POS"},
      {head + asm_line("F        DFHMDF POS=(25,1),LENGTH=3"), "line 3: POS: must be at most 24: 25"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=300"), "line 3: LENGTH: must be at most 255: 300"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=2,INITIAL='ABC'"), "line 3: INITIAL: longer than LENGTH (2)"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=2,ATTRB=(UNPROT,SHINY)"),
       "line 3: ATTRB: unknown attribute SHINY"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=2,COLOR=MAUVE"), "line 3: COLOR: unknown value MAUVE"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=2,SPARKLE=YES"), "line 3: SPARKLE: unknown DFHMDF operand"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=3,PICIN='9(4)'"),
       "line 3: PICIN: the picture takes 4 bytes, the field 3"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=3,PICOUT='QQQ'"), "line 3: PICOUT: not a COBOL picture: QQQ"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=5") + asm_line("G        DFHMDF POS=(1,4),LENGTH=2"),
       "line 4: POS: the field overlaps the field of line 3"},
      {head + asm_line("A        DFHMDF POS=(1,1),LENGTH=2,GRPNAME=G") +
           asm_line("B        DFHMDF POS=(1,6),LENGTH=2,GRPNAME=G"),
       "line 4: POS: a field of group G must start where the previous one ends (line 1, column 4)"},
      {head + asm_line("A        DFHMDF POS=(1,1),LENGTH=2,OCCURS=2,GRPNAME=G"),
       "line 3: OCCURS: OCCURS and GRPNAME exclude each other"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=5,XINIT='C1C'"),
       "line 3: XINIT: expected an even number of hexadecimal digits"},
      {head + asm_line("F        DFHMDF POS=(1,1),INITIAL='OPEN", true) + asm_line("               STILL OPEN"),
       "line 4: quoted value not closed"},
      {head + asm_line("F        DFHMDF POS=(1,1),LENGTH=2,", true) + asm_line("  LENGTH=3"),
       "line 4: a continuation line starts in column 16"},
      {asm_line("MS       DFHMSD TYPE=MAP,TIOAPFX=NO"), "line 1: TIOAPFX: the symbolic maps of COBOL programs"},
      {asm_line("MS       DFHMSD TYPE=MAP,LANG=ASM"), "line 1: LANG: the symbolic maps are written for COBOL"},
      {asm_line("MS       DFHMSD TYPE=MAP,DSATTS=(COLOR,GLITTER)"), "line 1: DSATTS: unknown value GLITTER"},
      {asm_line("MS       DFHMSD TYPE=MAP") + asm_line("TOOLONGNM DFHMDI SIZE=(24,80)"),
       "line 2: map name must have 1 to 7 characters"},
      {asm_line("MS       DFHMSD TYPE=MAP") + asm_line("M        DFHMDI SIZE=(24,81)"),
       "line 2: SIZE: must be at most 80"},
      {asm_line("M        DFHMDI SIZE=(24,80)"), "line 1: DFHMDI before DFHMSD"},
      {asm_line("MS       DFHMSD TYPE=MAP") + asm_line("         DFHMSD TYPE=FINAL"),
       "line 1: the mapset holds no map"},
  };
  for (const auto& c : cases) {
    // Each case overwrites in.bms, so a previous case's source does not linger.
    std::ofstream(dir_ + "/in.bms") << c.source;
    auto r = run(std::string(VANTRELL_MAPGEN) + " " + dir_ + "/in.bms " + dir_ + "/out.map");
    EXPECT_EQ(r.status, 1) << c.source;
    // The message must begin with the source file's path, so errors point at the file as well as
    // the line.
    EXPECT_NE(r.output.find(dir_ + "/in.bms: " + c.message), std::string::npos) << c.source << " -> " << r.output;
  }
}

// Operands without effect on a 3270 here are accepted, and --verbose says
// so; a source is BMS by its content whatever its name.
TEST_F(Mapgen, BmsOperandsWithoutEffectAreSaidAtVerbose) {
  // "&&SYSPARM" is the doubled-ampersand form; the file is named in.txt yet must still be read as
  // BMS from its content.
  const std::string src = asm_line("         PRINT NOGEN") +
                          asm_line("MS       DFHMSD TYPE=&&SYSPARM,STORAGE=AUTO,TERM=3270-2,TIOAPFX=YES") +
                          asm_line("M        DFHMDI SIZE=(24,80),JUSTIFY=FIRST") +
                          asm_line("F        DFHMDF POS=(1,1),LENGTH=2,COLOR=RED,ATTRB=(UNPROT,DET)") +
                          asm_line("         DFHMSD TYPE=FINAL") + asm_line("         END");
  std::ofstream(dir_ + "/in.txt") << src;
  const std::string cmd = std::string(VANTRELL_MAPGEN) + " " + dir_ + "/in.txt " + dir_ + "/out.map";
  auto quiet = run(cmd);
  EXPECT_EQ(quiet.status, 0) << quiet.output;
  // Without --verbose the tool prints nothing at all for accepted operands.
  EXPECT_EQ(quiet.output, "");
  auto verbose = run(cmd + " --verbose");
  EXPECT_EQ(verbose.status, 0) << verbose.output;
  // Each accepted operand without effect is reported at its own line, DET as an ATTRB value and
  // COLOR with a note that the map declares no colour.
  for (const char* said : {"line 2: STORAGE accepted", "line 2: TERM accepted", "line 3: JUSTIFY accepted",
                           "line 4: ATTRB=DET accepted", "line 4: COLOR accepted; the map does not declare"})
    EXPECT_NE(verbose.output.find(said), std::string::npos) << said << "\n" << verbose.output;
  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok());
  // Without MAPATTS, DSATTS or EXTATT the colour is not the map's.
  EXPECT_EQ((*screens)[0].fields.at(0).color, terminal::data::Color::Default);
  EXPECT_EQ((*screens)[0].attrs.slot_attribute_bytes(), 0u);
}

// Damaged BMS sources end in an orderly error or in a map file the reader
// takes: never in a crash.
TEST_F(Mapgen, DamagedBmsSourcesFailInOrder) {
  // Each round damages a copy of the layout source with 1 to 5 random edits and requires exit 0 or
  // 1; the fixed seed makes every run apply the same edits.
  const std::string source = layout_source();
  std::mt19937 rng(20261217);
  // The alphabet mixes operand punctuation, quotes, ampersands, digits, newlines and the byte
  // 0xFF, which is not valid UTF-8.
  const std::string alphabet = "(),='X &0123456789ABC \n\xff";
  for (int round = 0; round < 60; ++round) {
    std::string s = source;
    const int edits = 1 + static_cast<int>(rng() % 5);
    // The emptiness check keeps rng() % s.size() from dividing by zero after erasures.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
        // erase stops at the end of the string, so a count past it is harmless.
        case 1: s.erase(at, 1 + rng() % 20); break;
        default: s.insert(at, 1 + rng() % 4, alphabet[rng() % alphabet.size()]); break;
      }
    }
    // trunc empties the file each round, so a shorter damaged source leaves no tail from the last
    // one.
    std::ofstream(dir_ + "/in.bms", std::ios::trunc) << s;
    auto r = run(std::string(VANTRELL_MAPGEN) + " " + dir_ + "/in.bms " + dir_ + "/out.map --copybook " + dir_ +
                 "/out.cpy --verbose");
    // run gives -1 for a signal, so a crash fails here and the damaged source is printed.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << s;
    // An accepted source must still give a map file the reader can parse.
    if (r.status == 0) EXPECT_TRUE(physical::parse(dir_ + "/out.map").ok()) << s;
  }
}
