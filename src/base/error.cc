/*
 * Builds each error as an immutable shared node linked to its cause, so copying an Error copies a
 * pointer and Is compares node addresses down the chain, never texts.
 */
#include "base/error.h"

namespace krel::base {

Error Error::New(std::string message) {
  return Error(std::make_shared<const State>(State{std::move(message), nullptr, {}}));
}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<const State>(State{std::move(message), std::move(cause.state_), {}}));
}

Error Error::Explained(Error err, std::string explanation) {
  // No error stays no error, so a success is not turned into a failure by explaining it.
  if (!err) return err;
  std::string message = err.Message();
  return Error(std::make_shared<const State>(State{std::move(message), std::move(err.state_), std::move(explanation)}));
}

const std::string& Error::Explanation() const {
  if (state_ && !state_->explanation.empty()) return state_->explanation;
  return Message();
}

const std::string& Error::Message() const {
  // Static, so the returned reference stays valid when there is no state.
  static const std::string kNoError;
  return state_ ? state_->message : kNoError;
}

bool Error::Is(const Error& target) const {
  if (!target.state_) return !state_;
  for (const State* s = state_.get(); s != nullptr; s = s->cause.get()) {
    if (s == target.state_.get()) return true;
  }
  return false;
}

}  // namespace krel::base
