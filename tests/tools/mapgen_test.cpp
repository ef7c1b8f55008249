// vantrell-mapgen: descriptions in, map files that the reader accepts out,
// and a copybook whose layout matches the slots the reader computes.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "terminal/physical/physical.hpp"

using namespace dorvane;

namespace {

struct Outcome {
  int status;
  std::string output;
};

Outcome run(const std::string& cmd) {
  Outcome r{-1, ""};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Mapgen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrell-mapgen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { run("rm -rf '" + dir_ + "'"); }

  Outcome generate(const std::string& description, const std::string& extra = "") {
    std::ofstream(dir_ + "/in.txt") << description;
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
  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok()) << screens.error().message();
  ASSERT_EQ(screens->size(), 2u);

  const auto& menu = (*screens)[0];
  EXPECT_EQ(menu.name, "CUSTMNU");
  EXPECT_TRUE(menu.attrs.color && menu.attrs.highlight);
  EXPECT_EQ(menu.attrs.count(), 2u);
  EXPECT_TRUE(menu.ctrls.freekb && menu.ctrls.alarm && menu.ctrls.frset && !menu.ctrls.print);
  ASSERT_EQ(menu.fields.size(), 4u);
  EXPECT_EQ(menu.fields[0].content, "CUSTOMER MENU");
  EXPECT_TRUE(menu.fields[0].skip && menu.fields[0].intense && !menu.fields[0].write);
  EXPECT_EQ(menu.fields[0].color, terminal::data::Color::Yellow);
  EXPECT_FALSE(menu.fields[0].name.has_value());
  const auto& option = menu.fields[1];
  EXPECT_EQ(option.name, "OPTION");
  EXPECT_TRUE(option.write && option.numeric_only);
  EXPECT_EQ(option.highlight, terminal::data::Highlight::Underscore);
  EXPECT_TRUE(option.validation.mandatory_entry);
  EXPECT_EQ(option.content, std::string(1, '\0'));  // padded with nulls
  EXPECT_EQ(option.symbolic_addr, 12u);
  EXPECT_EQ(menu.cursor, std::make_pair(std::uint8_t{2}, std::uint8_t{11}));
  EXPECT_EQ(menu.fields[2].position, std::make_pair(std::uint8_t{2}, std::uint8_t{12}));  // the skip
  EXPECT_EQ(menu.fields[3].symbolic_addr, 12u + 1 + 3 + 2);

  const auto& detail = (*screens)[1];
  EXPECT_EQ(detail.name, "CUSTDTL");
  EXPECT_TRUE(detail.ctrls.print && detail.ctrls.length);
  EXPECT_EQ(detail.attrs.count(), 0u);
  EXPECT_EQ(detail.fields[0].content, "000001");
  EXPECT_TRUE(detail.fields[0].mdt);
  EXPECT_TRUE(detail.fields[1].hidden);
  EXPECT_EQ(detail.fields[1].content, "        ");
  EXPECT_EQ(detail.fields[1].symbolic_addr, 12u + 6 + 3 + 4);
  EXPECT_EQ(detail.fields[2].content, "Caf\xC3\xA9");
  EXPECT_EQ(detail.fields[2].size, 5u);
}

TEST_F(Mapgen, ShortMapNamesArePaddedWithBlanks) {
  ASSERT_EQ(generate("map M1\n field pos=0,0 initial=x\n").status, 0);
  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok());
  EXPECT_EQ((*screens)[0].name, "M1     ");
}

// Each control word sets its own control in the map the reader sees, and no
// other (freekb and alarm are neighbouring bits).
TEST_F(Mapgen, EachControlWordSetsItsControl) {
  using C = terminal::screen::ScreenCtrls;
  const std::pair<const char*, C> cases[] = {
      {"print", C{.print = true}},   {"length", C{.length = true}}, {"freekb", C{.freekb = true}},
      {"alarm", C{.alarm = true}},   {"frset", C{.frset = true}},
  };
  for (const auto& [word, want] : cases) {
    ASSERT_EQ(generate(std::string("map M ctrls=") + word + "\n field pos=0,0 initial=x\n").status, 0) << word;
    auto screens = physical::parse(dir_ + "/out.map");
    ASSERT_TRUE(screens.ok()) << word;
    EXPECT_EQ((*screens)[0].ctrls, want) << word << ": " << (*screens)[0].ctrls.debug();
  }
}

TEST_F(Mapgen, DescriptionErrors) {
  struct Case {
    const char* description;
    const char* message;
  };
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
    EXPECT_EQ(r.status, 1) << c.description;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.description << " -> " << r.output;
  }
  EXPECT_EQ(run(std::string(VANTRELL_MAPGEN)).status, 2);
}

// The copybook compiles with cobc, and the data of each named field lands
// where the reader's symbolic offset says (slot + 3 + attribute bytes).
TEST_F(Mapgen, CopybookMatchesSymbolicLayout) {
  auto r = generate(kTwoMaps, "--copybook " + dir_ + "/CUSTSET.cpy");
  ASSERT_EQ(r.status, 0) << r.output;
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
  auto c = run(std::string(VANTRELL_COBC) + " -x -I " + dir_ + " -o " + dir_ + "/layout " + dir_ + "/prog.cob");
  ASSERT_EQ(c.status, 0) << c.output;
  auto out = run(dir_ + "/layout");
  ASSERT_EQ(out.status, 0) << out.output;
  std::istringstream lines(out.output);
  std::string menu_line, detail_line;
  std::getline(lines, menu_line);
  std::getline(lines, detail_line);

  auto screens = physical::parse(dir_ + "/out.map");
  ASSERT_TRUE(screens.ok());
  auto data_at = [](const terminal::screen::Screen& s, const std::string& name) {
    for (const auto& f : s.fields)
      if (f.name == name) return *f.symbolic_addr + 3 + s.attrs.slot_attribute_bytes();
    return std::size_t{0};
  };
  const auto& menu = (*screens)[0];
  ASSERT_GE(menu_line.size(), data_at(menu, "MSG") + 79);
  EXPECT_EQ(menu_line.substr(data_at(menu, "OPTION"), 1), "7");
  EXPECT_EQ(menu_line.substr(data_at(menu, "MSG"), 7), "MESSAGE");
  EXPECT_EQ(menu_line.substr(*menu.fields[1].symbolic_addr, 2), std::string("\0\1", 2));  // big-endian length
  EXPECT_EQ(menu_line.size(), data_at(menu, "MSG") + 79);

  const auto& detail = (*screens)[1];
  EXPECT_EQ(detail_line.substr(data_at(detail, "CUSTNO"), 6), "123456");
  EXPECT_EQ(detail_line.substr(data_at(detail, "SECRET"), 8), "PASSWORD");
  EXPECT_EQ(detail_line.size(), data_at(detail, "SECRET") + 8);
}
