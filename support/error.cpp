/*
 * Wraps an error in context by putting its message first among the new error's causes, and prints
 * the whole chain.
 */
#include "support/error.hpp"

namespace vantrell {

Error::Error(std::string message, const Error& cause) : message_(std::move(message)) {
  // Wrapping "b" (with cause "c") under "a" gives causes [b, c], so full() returns "a: b: c".
  causes_.reserve(cause.causes_.size() + 1);
  causes_.push_back(cause.message_);
  causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

Error Error::context(std::string outer) const { return Error(std::move(outer), *this); }

std::string Error::full() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

}  // namespace vantrell
