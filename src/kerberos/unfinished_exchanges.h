#pragma once

#include <functional>
#include <thread>

namespace krel::kerberos {

// Keeps the thread of a KDC exchange whose caller stopped waiting (its
// context ended or its limit passed). krb5 cannot be interrupted, but the
// exchange sends nothing more once stopped, so the thread ends within the
// library's own wait for the request in flight. Threads are joined when
// `finished` says so at a later adoption, and all at the process's exit.
void AdoptUnfinished(std::jthread thread, std::function<bool()> finished);

}  // namespace krel::kerberos
