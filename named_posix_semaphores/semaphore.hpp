// Owner of one POSIX named semaphore. Named semaphores live in the operating
// system: every session process that opens the same name gets the same
// semaphore, which makes them usable as resource locks between sessions.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace named_posix_semaphores {

struct SemaphoreOptions {
  // 0: create, failing if the name exists; 1: create if absent, else open;
  // anything else: open an existing one only.
  int32_t open_kind = 1;
  uint32_t initial_value = 1;
  uint32_t mode = 0644;
};

// Why `Semaphore::create` failed. It has no text of its own; callers report it
// with their own message.
struct SemaphoreError {
  enum class Kind { SlashInName, NulInName, Os };
  Kind kind;
  // The position of the offending byte, or the OS error number for Os.
  int64_t value;
};

class Semaphore {
 public:
  // Opens or creates the semaphore `name` (no leading slash is added).
  static std::variant<Semaphore, SemaphoreError> create(std::string_view name, SemaphoreOptions options);

  Semaphore(Semaphore&& other) noexcept;
  Semaphore& operator=(Semaphore&& other) noexcept;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  // Release: closes the handle; the value and the name stay in the system.
  ~Semaphore();

  const std::string& name() const { return name_; }
  // The system's handle, for code that must post it where nothing but
  // async-signal-safe calls may run (a signal handler, an exit hook).
  sem_t* native_handle() const { return handle_; }

  // Each reports a failing system call as vantrell::InternalFailure with the
  // text "OS error: " and the system's description.
  void wait();  // blocks while the value is 0; an interrupting signal is a failure
  void post();
  int32_t get_value();
  void unlink();
  // Closes the handle now (the destructor does it otherwise).
  void close();

 private:
  Semaphore(std::string name, sem_t* handle) : name_(std::move(name)), handle_(handle) {}
  std::string name_;
  sem_t* handle_ = SEM_FAILED;
};

}  // namespace named_posix_semaphores
