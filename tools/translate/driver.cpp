/*
 * Finds the copybook folder and the cobc to run, starts child processes without a shell, and
 * translates one COBOL source. translate_file runs cobc -E with copybook_dir() on the include path
 * through run_program, capturing the expanded text, hands it to translate(), and writes the result
 * through a temporary file renamed into place. parse_cobc_args sorts a cobc command line into
 * sources and the options that cobc -E needs, which callers then pass on to translate_file.
 */
#include "tools/translate/driver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/translate/translator.hpp"

// posix_spawnp gets our environment, so the child sees the same COBC, PATH and other variables.
extern char** environ;

namespace vantrell::translate {

namespace fs = std::filesystem;

// An empty variable counts as unset. For /usr/local/bin/tool the installed path is
// /usr/local/share/vantrell/copybooks, and it counts only when DFHEIBLK.cpy is there; otherwise
// the compile-time VANTRELL_SOURCE_COPYBOOKS is used.
std::string copybook_dir() {
  if (const char* env = std::getenv("VANTRELL_COPYBOOKS"); env && *env) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path installed = self.parent_path().parent_path() / "share" / "vantrell" / "copybooks";
    if (fs::exists(installed / "DFHEIBLK.cpy", ec)) return installed.string();
  }
  return VANTRELL_SOURCE_COPYBOOKS;
}

std::string cobc_program() {
  if (const char* env = std::getenv("COBC"); env && *env) return env;
  return "cobc";
}

// args points into argv's strings, which outlive the spawn. With O_CLOEXEC the pipe stays out of
// the child except where it is duplicated onto fd 1. Closing the write end in the parent lets
// read() see end of file once the child exits. Output is drained before waiting, so a child that
// fills the pipe cannot block forever. A child killed by signal 9 reports 137.
Ran run_program(const std::vector<std::string>& argv, bool capture) {
  Ran r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
      r.status = 127;
      return r;
    }
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) close(pipefd[1]);
  if (rc != 0) {
    std::cerr << argv[0] << ": " << std::strerror(rc) << "\n";
    if (capture) close(pipefd[0]);
    r.status = 127;
    return r;
  }
  if (capture) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipefd[0]);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// The user's preprocessing options come before our -I, for example cobc -E -free -I cpy -I <ours>
// prog.cbl.
int translate_file(const std::vector<std::string>& cobc_options, const std::string& source,
                   const std::string& output) {
  std::vector<std::string> argv = {cobc_program(), "-E"};
  argv.insert(argv.end(), cobc_options.begin(), cobc_options.end());
  argv.insert(argv.end(), {"-I", copybook_dir(), source});
  Ran ran = run_program(argv, true);
  if (ran.status != 0) return ran.status;
  Result r = translate(ran.out, source);
  if (!r.ok()) {
    for (const auto& d : r.errors) std::cerr << d.text() << "\n";
    return 1;
  }
  if (output == "-") {
    std::cout << r.cobol;
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  // Written whole or not at all.
  const std::string tmp = output + ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::binary);
    f << r.cobol;
    f.close();
    if (!f) {
      std::cerr << output << ": cannot write\n";
      std::error_code ec;
      fs::remove(tmp, ec);
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(tmp, output, ec);
  if (ec) {
    std::cerr << output << ": " << ec.message() << "\n";
    fs::remove(tmp, ec);
    return 1;
  }
  return 0;
}

}  // namespace vantrell::translate

namespace vantrell::translate {

// Options listed in with_value take the next argument, which is skipped and left as a non-source;
// "-Icpy" passes through whole. For {"-I","cpy","prog.cbl","lib.o"}, preprocess is {"-I","cpy"}
// and only prog.cbl is a source. Any file whose extension is not in not_cobol, including one with
// none, counts as COBOL, and so does a lone "-".
CobcArgs parse_cobc_args(const std::vector<std::string>& args) {
  static const std::vector<std::string> with_value = {"-o", "-T", "-t", "-I", "-L", "-l", "-A", "-Q", "-D", "-K", "-ext"};
  static const std::vector<std::string> not_cobol = {".c", ".o", ".a", ".so", ".i", ".s", ".h", ".obj", ".lib", ".dll"};
  CobcArgs c;
  c.all = args;
  c.is_source.assign(args.size(), false);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      const bool separate = std::find(with_value.begin(), with_value.end(), a) != with_value.end();
      const std::string value = separate && i + 1 < args.size() ? args[i + 1] : std::string();
      if (a == "-I" || a == "-D" || a == "-ext") {
        c.preprocess.insert(c.preprocess.end(), {a, value});
      } else if ((a.starts_with("-I") || a.starts_with("-D")) && !separate) {
        c.preprocess.push_back(a);
      } else if (a == "-fixed") {
        c.fixed = true;
        c.preprocess.push_back(a);
      } else if (a == "-free" || a == "-F" || a.starts_with("-std=") || a.starts_with("-conf=") ||
                 (a.starts_with("-f") && a != "-fixed") || a.starts_with("-W") || a == "-w") {
        c.preprocess.push_back(a);
      }
      if (separate) ++i;
      continue;
    }
    const std::string ext = std::filesystem::path(a).extension().string();
    c.is_source[i] = std::find(not_cobol.begin(), not_cobol.end(), ext) == not_cobol.end();
  }
  return c;
}

}  // namespace vantrell::translate
