#include "src/lib/copy/schedule.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "src/lib/copy/plan.hpp"
#include "src/lib/copy/streamer.hpp"
#include "src/lib/progress.hpp"
#include "src/platform/copy.hpp"
#include "src/platform/platform.hpp"

namespace romaudit {

namespace {

// Copies prepared side by side, each on a thread with its own streamer, so that a
// collection of large files is not held to one digest at a time. Whatever runs here
// writes only temporary files; the caller puts them in place one by one, in order.
class CopyPool {
 public:
  // One copy, or several members of one archive read in one walk.
  struct Job {
    std::vector<CopyRequest> requests;
    std::optional<std::vector<std::expected<Prepared, IoError>>> result;
  };

  explicit CopyPool(std::size_t threads) : streamer_(false) {
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, or none: wait() then prepares on the caller's
      }
    }
  }
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;
  ~CopyPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  std::size_t width() const { return workers_.empty() ? 1 : workers_.size(); }

  void submit(Job& job) {
    if (workers_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    wake_workers_.notify_one();
  }

  // The job's results, once prepared, one per request.
  std::vector<std::expected<Prepared, IoError>> wait(Job& job) {
    if (workers_.empty()) {
      job.result = prepare_job(streamer_, job);
    } else {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return job.result.has_value(); });
    }
    return std::move(*job.result);
  }

 private:
  static std::vector<std::expected<Prepared, IoError>> prepare_job(Streamer& streamer,
                                                                   const Job& job) {
    if (job.requests.size() > 1) return prepare_members(job.requests);
    std::vector<std::expected<Prepared, IoError>> out;
    out.push_back(prepare(streamer, job.requests[0], false));
    return out;
  }

  void run() {
    Streamer streamer(true);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_workers_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job& job = *queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::vector<std::expected<Prepared, IoError>> result = prepare_job(streamer, job);
      lock.lock();
      job.result = std::move(result);
      done_.notify_all();
    }
  }

  std::vector<std::thread> workers_;
  Streamer streamer_;  // the caller's, when no thread could be had
  std::mutex mutex_;
  std::condition_variable wake_workers_, done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
};

// How many copies run side by side: enough to overlap a few large files' digests.
constexpr std::size_t kCopiesAtOnce = 4;
// How many members of one archive one walk extracts at most: each waits in a temporary
// file until its turn to be put in place.
constexpr std::size_t kMembersPerWalk = 16;

// What the copies will read, for the progress line: each rom's file, or its member.
ProgressTotals copy_totals(const std::vector<Step>& steps) {
  ProgressTotals totals;
  for (const Step& step : steps) {
    if (step.source == nullptr) continue;
    ++totals.files;
    totals.bytes += step.source->size;
  }
  return totals;
}

std::expected<void, IoError> run_steps(const std::vector<Step>& steps,
                                       const std::vector<std::size_t>& order, std::size_t jobs,
                                       ProgressObserver* observer) {
  // With threads, copies are prepared side by side (without, one after the other on this
  // thread), but put in place one by one in that order, each only once every earlier one
  // is: a failure ends the run with what the earlier copies left, and no later copy is
  // put in place. A later copy never reads a file that an
  // earlier one replaces (the order sees to that). Folders, and the rare copy that must
  // write its destination in place, wait until all earlier copies are in place.
  CopyPool pool(jobs > 0 ? kCopiesAtOnce : 0);
  std::deque<CopyPool::Job> window;
  Streamer streamer(jobs > 0);
  const auto complete_oldest = [&]() -> std::expected<void, IoError> {
    CopyPool::Job& job = window.front();
    auto results = pool.wait(job);
    std::expected<void, IoError> done;
    for (std::size_t k = 0; k < results.size() && done; ++k) {
      const CopyRequest& request = job.requests[k];
      auto& prepared = results[k];
      if (!prepared) {
        done = std::unexpected(prepared.error());
      } else if (prepared->action == Prepared::Action::InPlace) {
        done = copy_verified(streamer, request);
      } else {
        done = install(*prepared, request);
      }
      if (done && observer) {
        observer->on_file_started(request.source->path, request.source->size);
        observer->on_bytes(request.source->size);
        observer->on_file_finished();
      }
    }
    window.pop_front();
    return done;
  };
  // Ends with the first failure, once the copies still being prepared are done and
  // their temporary files removed.
  const auto fail = [&](IoError error) -> std::expected<void, IoError> {
    for (CopyPool::Job& job : window) (void)pool.wait(job);
    window.clear();
    return std::unexpected(std::move(error));
  };
  for (std::size_t next = 0; next < order.size();) {
    const Step& step = steps[order[next++]];
    if (!step.folder.empty()) {
      while (!window.empty())
        if (auto done = complete_oldest(); !done) return fail(done.error());
      if (auto created = platform::create_directory_all(step.folder); !created)
        return fail(created.error());
      continue;
    }
    std::vector<CopyRequest> job{{step.source, step.destination}};
    // The members of one archive that come next in the order go along.
    while (step.source->member && step.source_id && next < order.size() &&
           job.size() < kMembersPerWalk) {
      const Step& other = steps[order[next]];
      if (!other.folder.empty() || !other.source->member || other.source_id != step.source_id)
        break;
      job.push_back({other.source, other.destination});
      ++next;
    }
    window.push_back(CopyPool::Job{std::move(job), std::nullopt});
    pool.submit(window.back());
    if (window.size() >= pool.width())
      if (auto done = complete_oldest(); !done) return fail(done.error());
  }
  while (!window.empty())
    if (auto done = complete_oldest(); !done) return fail(done.error());

  return {};
}

}  // namespace

namespace {

std::expected<void, IoError> copy_steps(const std::vector<Step>& steps, std::size_t jobs,
                                        ProgressObserver* observer) {
  const CopyOrder copy_order = order_steps(steps);
  if (observer) {
    const ProgressTotals totals = copy_totals(steps);
    observer->on_listed(totals.files, totals.bytes);
  }
  if (auto done = run_steps(steps, copy_order.order, jobs, observer); !done) return done;

  // Files whose names go round in a circle (a.bin and b.bin each holding the other's
  // content) have no order that keeps both: they are left as they are, and the copy
  // fails rather than report them copied.
  if (copy_order.still_waiting > 0) {
    std::size_t first = 0;
    while (!copy_order.waiting[first]) ++first;
    return std::unexpected(would_replace_each_other(steps[first].destination));
  }
  return {};
}

}  // namespace

std::expected<void, IoError> copy_to_output(Verification verification,
                                            std::string_view output_directory, std::size_t jobs,
                                            ProgressObserver* observer) {
  // An empty text names no directory, as for the input directory: it is refused rather
  // than taken as the current one, which would scatter the copies there.
  if (output_directory.empty())
    return std::unexpected(platform::os_error(platform::path_not_found_code()));
  if (auto created = platform::create_directory_all(output_directory); !created) return created;
  return copy_steps(plan_steps(verification, output_directory, disk_identities()), jobs, observer);
}

std::expected<void, IoError> copy_all_to_output(std::span<const CopyTarget> targets,
                                                std::size_t jobs, ProgressObserver* observer) {
  // One plan for all: the order that reads every input file before anything replaces
  // it holds across the folders too.
  const Identities identities = disk_identities();
  std::vector<Step> steps;
  for (const CopyTarget& target : targets)
    if (!target.directory.empty())
      append_folder_steps(steps, *target.verification, target.directory, true, identities);
  return copy_steps(steps, jobs, observer);
}

}  // namespace romaudit
