// A private PostgreSQL 15 server for a test binary: initdb in a temporary
// folder owned by the postgres user, listening only on 127.0.0.1 on a port
// the OS picked, every statement logged (log_statement=all). The superuser
// `postgres` gets a password (scram over TCP) from a file, so that the
// password never appears in any SQL text or log.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrell::testing {

class PostgresServer {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

  static bool binaries_present() { return ::access((std::string(kBin) + "/pg_ctl").c_str(), X_OK) == 0; }

  explicit PostgresServer(std::string password) : password_(std::move(password)) {
    if (!binaries_present())
      throw std::runtime_error(std::string("PostgreSQL 15 binaries missing in ") + kBin +
                               " (scripts/setup.sh installs postgresql-15)");
    char tmpl[] = "/tmp/vantrell-pg-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr) throw std::runtime_error("no postgres user");
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (::chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    }
    const std::string pwfile = dir_ + "/pw";
    {
      std::ofstream(pwfile) << password_ << "\n";
    }
    ::chmod(pwfile.c_str(), 0600);
    if (::geteuid() == 0 && ::chown(pwfile.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
    if (run({std::string(kBin) + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "--pwfile=" + pwfile,
             "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync"}) != 0)
      throw std::runtime_error("initdb failed: " + read(dir_ + "/cmd.log"));
    ::unlink(pwfile.c_str());
    // A port freed just before start can be taken meanwhile: try a few.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      const int port = free_port();
      const std::string opts = "-p " + std::to_string(port) + " -k " + dir_ +
                               " -c listen_addresses=127.0.0.1 -c log_statement=all -c fsync=off";
      if (run({std::string(kBin) + "/pg_ctl", "-D", dir_ + "/data", "-o", opts, "-l", dir_ + "/server.log", "-w",
               "-t", "120", "start"}) == 0)
        port_ = port;
    }
    if (port_ == 0) throw std::runtime_error("pg_ctl start failed: " + read(dir_ + "/server.log"));
  }

  ~PostgresServer() {
    // A session child that ends through exit() (ABEND SECTION stops the COBOL
    // run unit that way) runs static destructors too: only the owner stops
    // the server.
    if (::getpid() != owner_) return;
    run({std::string(kBin) + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  const std::string& password() const { return password_; }
  std::string log() const { return read(dir_ + "/server.log"); }

  // The statements the server logged in `log_text`, in order ("BEGIN;", ...).
  static std::vector<std::string> statements(const std::string& log_text) {
    std::vector<std::string> out;
    std::istringstream in(log_text);
    std::string line;
    const std::string marker = "LOG:  statement: ";
    while (std::getline(in, line)) {
      const size_t at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }

  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs a PostgreSQL tool as the postgres user (the server refuses root).
  int run(std::vector<std::string> argv) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open((dir_ + "/cmd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      if (::geteuid() == 0) {
        if (::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
      }
      ::setenv("LC_ALL", "C", 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string password_;
  std::string dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t owner_ = ::getpid();
};

}  // namespace vantrell::testing
