#include "observability/backends/TelemetrySender.h"

#include "observability/Log.h"
#include "util/LibCrypto.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tolvane {
namespace {

struct Post {
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  HttpTransport::Completion done;
};

void complete(const Post& post, bool delivered) noexcept {
  if (!post.done) return;
  try {
    post.done(delivered);
  } catch (...) {
    // A completion only tidies up (removes a sent crash record); its failure must not end the thread.
  }
}

}  // namespace

// Shared with the thread, which may outlive the sender by one post on the wire.
struct TelemetrySender::State {
  std::shared_ptr<HttpTransport> network;
  std::size_t limit = kQueueLimit;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Post> queue;
  bool threadStarted = false;
  bool busy = false;
  bool stopping = false;
  std::uint64_t dropped = 0;

  void run() {
    for (;;) {
      Post post;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        post = std::move(queue.front());
        queue.pop_front();
        busy = true;
      }
      bool delivered = false;
      try {
        delivered = network && network->postJson(post.url, post.headers, post.body);
      } catch (...) {
        delivered = false;
      }
      complete(post, delivered);
      {
        std::lock_guard guard(mutex);
        busy = false;
      }
      changed.notify_all();
    }
  }
};

TelemetrySender::TelemetrySender(std::shared_ptr<HttpTransport> network, std::size_t queueLimit)
    : state_(std::make_shared<State>()) {
  state_->network = std::move(network);
  state_->limit = queueLimit == 0 ? 1 : queueLimit;
}

TelemetrySender::~TelemetrySender() {
  std::deque<Post> abandoned;
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
    abandoned.swap(state_->queue);
  }
  state_->changed.notify_all();
  for (const auto& post : abandoned) complete(post, false);
}

bool TelemetrySender::postJson(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& body) {
  postJsonThen(url, headers, body, nullptr);
  return true;
}

void TelemetrySender::postJsonThen(const std::string& url, const std::vector<std::string>& headers,
                                   const std::string& body, Completion done) {
  std::optional<Post> droppedPost;
  std::uint64_t droppedSoFar = 0;
  bool startThread = false;
  {
    std::lock_guard guard(state_->mutex);
    if (state_->stopping) return;
    if (state_->queue.size() >= state_->limit) {
      droppedPost = std::move(state_->queue.front());
      state_->queue.pop_front();
      droppedSoFar = ++state_->dropped;
    }
    state_->queue.push_back(Post{url, headers, body, std::move(done)});
    startThread = !state_->threadStarted;
    state_->threadStarted = true;
  }
  state_->changed.notify_all();
  if (startThread) {
    // Detached: the thread keeps the state alive, so neither the sender's destruction nor the
    // process's exit ever waits for a post stuck on the network. libcrypto's own exit-time
    // cleanup would then race the thread's end (both free its per-thread state: a double free
    // at exit), so the process leaves that memory to the kernel instead. This opens libcrypto, which
    // the HTTP client's TLS stack loads anyway; a process that never sends never opens it.
    if (const LibCrypto* crypto = LibCrypto::tryGet()) (void)crypto->initialise(OPENSSL_INIT_NO_ATEXIT, nullptr);
    try {
      std::thread([state = state_] { state->run(); }).detach();
    } catch (const std::system_error& error) {
      // The caller may be logging: telemetry that cannot start stays queued (bounded) and unsent.
      Log::shared()->debug(std::string("Telemetry sender not started: ") + error.what(), LogPrivacy::private_);
    }
  }
  if (droppedPost) {
    complete(*droppedPost, false);
    // The first drop and every hundredth after it: a stalled endpoint must not flood the log.
    if (droppedSoFar == 1 || droppedSoFar % 100 == 0) {
      Log::shared()->info("Telemetry queue full: dropped the oldest post (" + std::to_string(droppedSoFar) +
                              " dropped so far)",
                          LogPrivacy::private_);
    }
  }
}

bool TelemetrySender::flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  const bool drained =
      state_->changed.wait_for(lock, bound, [this] { return state_->queue.empty() && !state_->busy; });
  const std::uint64_t dropped = state_->dropped;
  const std::size_t left = state_->queue.size() + (state_->busy ? 1 : 0);
  lock.unlock();
  if (!drained) {
    Log::shared()->info("Telemetry not fully sent: " + std::to_string(left) + " post(s) left unsent",
                        LogPrivacy::private_);
  }
  if (dropped > 0) {
    Log::shared()->info("Telemetry queue dropped " + std::to_string(dropped) + " post(s) in this run",
                        LogPrivacy::private_);
  }
  return drained;
}

std::uint64_t TelemetrySender::droppedCount() const {
  std::lock_guard guard(state_->mutex);
  return state_->dropped;
}

}  // namespace tolvane
