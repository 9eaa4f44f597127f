#include "kerberos/unfinished_exchanges.h"

#include <mutex>
#include <utility>
#include <vector>

namespace krel::kerberos {
namespace {

struct Unfinished {
  std::jthread thread;
  std::function<bool()> finished;
};

class Registry {
 public:
  void Adopt(Unfinished u) {
    std::lock_guard lock(mu_);
    // A service whose KDC is down gives up on one exchange every run; the
    // threads that ended meanwhile are joined now rather than kept.
    std::erase_if(threads_, [](Unfinished& t) { return t.finished(); });
    threads_.push_back(std::move(u));
  }

 private:
  std::mutex mu_;
  std::vector<Unfinished> threads_;  // joined by their destructors at exit
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void AdoptUnfinished(std::jthread thread, std::function<bool()> finished) {
  registry().Adopt({std::move(thread), std::move(finished)});
}

}  // namespace krel::kerberos
