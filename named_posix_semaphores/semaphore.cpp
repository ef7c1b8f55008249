/*
 * Turns SemaphoreOptions into sem_open calls and wraps the handle that results. create reports a
 * bad name or a failed sem_open as a SemaphoreError value, while the operations on an open handle
 * throw InternalFailure with strerror's text. A moved-from or closed object holds SEM_FAILED,
 * which the destructor and close treat as nothing to close.
 */
#include "named_posix_semaphores/semaphore.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/error.hpp"

namespace named_posix_semaphores {

namespace {
[[noreturn]] void os_failure(int err) { throw vantrell::InternalFailure(std::string("OS error: ") + std::strerror(err)); }
}  // namespace

std::variant<Semaphore, SemaphoreError> Semaphore::create(std::string_view name, SemaphoreOptions options) {
  // A slash or NUL anywhere in the name is refused along with its position: "a/b" gives
  // SlashInName with value 1.
  if (auto slash = name.find('/'); slash != std::string_view::npos)
    return SemaphoreError{SemaphoreError::Kind::SlashInName, static_cast<int64_t>(slash)};
  if (auto nul = name.find('\0'); nul != std::string_view::npos)
    return SemaphoreError{SemaphoreError::Kind::NulInName, static_cast<int64_t>(nul)};
  std::string cname(name);
  sem_t* handle;
  // 0 adds O_EXCL, so an existing name fails; 1 creates or opens. Any other value only opens, and
  // then mode and initial_value are not used.
  if (options.open_kind == 0)
    handle = sem_open(cname.c_str(), O_CREAT | O_EXCL, static_cast<mode_t>(options.mode), options.initial_value);
  else if (options.open_kind == 1)
    handle = sem_open(cname.c_str(), O_CREAT, static_cast<mode_t>(options.mode), options.initial_value);
  else
    handle = sem_open(cname.c_str(), 0);
  if (handle == SEM_FAILED) return SemaphoreError{SemaphoreError::Kind::Os, errno};
  return Semaphore(std::move(cname), handle);
}

Semaphore::Semaphore(Semaphore&& other) noexcept
    : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, SEM_FAILED)) {}

Semaphore& Semaphore::operator=(Semaphore&& other) noexcept {
  if (this != &other) {
    if (handle_ != SEM_FAILED) sem_close(handle_);
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, SEM_FAILED);
  }
  return *this;
}

Semaphore::~Semaphore() {
  if (handle_ != SEM_FAILED) sem_close(handle_);
}

void Semaphore::wait() {
  if (sem_wait(handle_) != 0) os_failure(errno);
}
void Semaphore::post() {
  if (sem_post(handle_) != 0) os_failure(errno);
}
int32_t Semaphore::get_value() {
  int v = 0;
  if (sem_getvalue(handle_, &v) != 0) os_failure(errno);
  return v;
}
void Semaphore::unlink() {
  if (sem_unlink(name_.c_str()) != 0) os_failure(errno);
}
void Semaphore::close() {
  if (handle_ == SEM_FAILED) return;
  // The member is cleared before sem_close, so even when close throws, the handle is not left for
  // the destructor to close a second time.
  sem_t* h = std::exchange(handle_, SEM_FAILED);
  if (sem_close(h) != 0) os_failure(errno);
}

}  // namespace named_posix_semaphores
