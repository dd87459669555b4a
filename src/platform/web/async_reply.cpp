/*
 * Completes a deferred reply once under a mutex. finish stores the response and runs the waiter's
 * wake callback, which may have been registered before or after the reply arrived.
 */
#include "platform/web/async_reply.hpp"

namespace web {

void DeferredReply::finish(Response response) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    response_ = std::move(response);
    wake = std::move(wake_);
  }
  // Called outside the lock, so wake may call take without deadlocking.
  if (wake) wake();
}

bool DeferredReply::finished() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void DeferredReply::on_finish(std::function<void()> wake) {
  bool now;
  {
    std::lock_guard lock(mutex_);
    now = done_;
    if (!now) wake_ = std::move(wake);
  }
  if (now) wake();
}

std::optional<Response> DeferredReply::take() {
  std::lock_guard lock(mutex_);
  return std::move(response_);
}

}  // namespace web
