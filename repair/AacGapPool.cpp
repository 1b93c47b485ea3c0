/*
 * Searches gaps for AAC frames on worker threads, ahead of the scan that asks for them. guess
 * files a slot in both slots_ and queue_, run takes it from the queue and fills it through
 * findAacFrames, and answer removes it from slots_ and hands its frames over. The scout has its
 * own thread and reader; runTaken compares the run ends noted for it with those the scan took, and
 * restartAt passes on where to resume after a mismatch. mutex_ guards the slots, the queue and the
 * run ends, and it is released around the stop and progress callbacks.
 */
#include "repair/AacGapPool.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "media/Log.h"

#include "repair/AacFrameSearch.h"

namespace vr {

namespace {
// How long a thread of the pool sleeps between looks at a pause or a stop.
constexpr auto kPollStep = std::chrono::milliseconds(20);
}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the clamp turns 0 into 1 and 16
// into 8.
unsigned AacGapPool::defaultWorkers() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::unique_ptr<AacGapPool> AacGapPool::start(const std::string& path, size_t readBlockSize,
                                              std::span<const uint8_t> audioSpecificConfig,
                                              std::vector<std::span<const uint8_t>> otherTracks,
                                              DataTracks dataTracks, unsigned workers, std::function<bool()> stopped,
                                              std::function<bool()> paused) {
  std::unique_ptr<AacGapPool> pool(new AacGapPool);
  pool->asc_ = audioSpecificConfig;
  // The spans own no bytes: the track data behind them has to outlive the workers.
  pool->otherTracks_ = std::move(otherTracks);
  pool->dataTracks_ = dataTracks;
  pool->stopped_ = std::move(stopped);
  pool->paused_ = std::move(paused);
  pool->path_ = path;
  pool->readBlockSize_ = readBlockSize;
  for (unsigned i = 0; i < workers; ++i) {
    auto w = std::make_unique<Worker>(readBlockSize);
    // Every reader is opened before the first thread starts, so this return leaves no thread to
    // join.
    if (!w->reader.open(path)) return nullptr;
    pool->workers_.push_back(std::move(w));
  }
  try {
    for (auto& w : pool->workers_) w->thread = std::thread([p = pool.get(), wp = w.get()] { p->run(*wp); });
  } catch (const std::system_error& e) {
    // Out of threads (a limit on processes): the scan searches every gap
    // itself; the workers that did start end with the pool.
    vr::log(std::string("AAC gap search on the scan's thread only: no thread for a worker: ") + e.what());
    return nullptr;
  }
  return pool;
}

AacGapPool::~AacGapPool() {
  {
    // Set under the mutex so that a worker between its test of ending_ and its wait cannot miss
    // the wake-up. The threads hold plain pointers into this object, hence the joins below.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  changed_.notify_all();
  if (scout_ && scout_->thread.joinable()) scout_->thread.join();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

void AacGapPool::startScout(std::function<void(BufferedReader&)> scout) {
  auto w = std::make_unique<Worker>(readBlockSize_);
  if (!w->reader.open(path_)) return;
  // The thread's function reads scout_, so the member is set before the thread starts.
  scout_ = std::move(w);
  try {
    scout_->thread = std::thread([this, scout = std::move(scout)] { scout(scout_->reader); });
  } catch (const std::system_error& e) {
    // Without a scout no gap is searched ahead: the scan searches each one.
    vr::log(std::string("AAC gaps not searched ahead: no thread for the scout: ") + e.what());
    scout_.reset();
  }
}

bool AacGapPool::endingOrStopped() {
  {
    std::lock_guard lock(mutex_);
    if (ending_) return true;
  }
  return stopped_();
}

bool AacGapPool::keepGoing() {
  for (;;) {
    // Tested before the pause, so a stop also ends a paused search, at about the next 20 ms step.
    if (endingOrStopped()) return false;
    if (!paused_()) return true;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool AacGapPool::guess(uint64_t from, uint64_t size) {
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (ending_) return false;
      if (slots_.size() < kMaxAhead) break;
      changed_.wait_for(lock, kPollStep);
      lock.unlock();
      // The callback runs unlocked, so ending_ and the number of slots are tested afresh on the
      // next turn.
      const bool stop = stopped_();
      lock.lock();
      if (stop) return false;
    }
    // A gap guessed twice keeps its one slot and is searched once.
    if (slots_.count({from, size})) return true;
    auto slot = std::make_shared<Slot>();
    slot->from = from;
    slot->size = size;
    slots_.emplace(std::make_pair(from, size), slot);
    queue_.push_back(std::move(slot));
  }
  work_.notify_one();
  return true;
}

void AacGapPool::scoutRunEnd(uint64_t runEnd) {
  std::lock_guard lock(mutex_);
  scoutRunEnds_.push_back(runEnd);
  if (scoutRunEnds_.size() > 4 * kMaxAhead) scoutRunEnds_.pop_front();
}

bool AacGapPool::restartAt(uint64_t& at) {
  // A cheap look without the lock; a request missed here is seen on a later call. The flag is read
  // again under the mutex, which also guards restartAt_.
  if (!restart_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  if (!restart_) return false;
  restart_ = false;
  at = restartAt_;
  return true;
}

// With noted ends 100, 200 and 300, taking 200 drops 100 and 200 and keeps 300. Taking 250 finds
// 300 in front, so the list is cleared and a restart at 250 is requested.
void AacGapPool::runTaken(uint64_t runEnd) {
  std::lock_guard lock(mutex_);
  while (!scoutRunEnds_.empty() && scoutRunEnds_.front() < runEnd) scoutRunEnds_.pop_front();
  if (!scoutRunEnds_.empty() && scoutRunEnds_.front() == runEnd) {
    scoutRunEnds_.pop_front();
    return;
  }
  // The scout went another way (or is behind): it goes on from here.
  scoutRunEnds_.clear();
  restart_ = true;
  restartAt_ = runEnd;
}

AacGapPool::Answer AacGapPool::answer(uint64_t from, uint64_t size, SampleList& frames, uint64_t& chainEnd,
                                      const std::function<bool()>& waiting,
                                      const std::function<void(uint64_t)>& reached) {
  std::unique_lock lock(mutex_);
  // Guesses the scan has passed are asked about no more.
  bool dropped = false;
  // The keys are ordered by start, so the loop can end at the first slot that starts at or after
  // `from`. A slot of 100 to 150 is dropped for `from` 151 but kept for 150.
  for (auto it = slots_.begin(); it != slots_.end() && it->first.first < from;) {
    if (it->second->from + it->second->size < from) {
      if (it->second->state == Slot::kQueued) it->second->state = Slot::kDropped;
      // A slot already being searched lives on through its worker's shared_ptr; its result is then
      // discarded.
      it = slots_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) {
    std::erase_if(queue_, [](const std::shared_ptr<Slot>& s) { return s->state == Slot::kDropped; });
    changed_.notify_all();
  }
  auto it = slots_.find({from, size});
  if (it == slots_.end()) return Answer::kNone;
  std::shared_ptr<Slot> slot = it->second;
  slots_.erase(it);
  changed_.notify_all();
  // No worker has begun: taking the slot back lets the caller search the gap itself without a
  // second search of it here.
  if (slot->state == Slot::kQueued) {
    slot->state = Slot::kDropped;
    std::erase(queue_, slot);
    return Answer::kNone;
  }
  while (slot->state != Slot::kDone) {
    changed_.wait_for(lock, std::chrono::milliseconds(50));
    if (slot->state == Slot::kDone) break;
    // Both callbacks run unlocked, so the worker can publish its result meanwhile.
    lock.unlock();
    const bool goOn = waiting();
    if (reached) reached(slot->reached.load(std::memory_order_relaxed));
    lock.lock();
    if (!goOn) return Answer::kStopped;
  }
  frames = std::move(slot->frames);
  chainEnd = slot->chainEnd;
  return Answer::kFound;
}

void AacGapPool::run(Worker& w) {
  // Every worker keeps a decoder of its own between its searches.
  AacDecoderCache decoders;
  AacSearchOptions options;
  options.otherTracks = otherTracks_;
  options.dataTracks = dataTracks_;
  options.keepGoing = [this] { return keepGoing(); };
  for (;;) {
    std::shared_ptr<Slot> slot;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      slot = std::move(queue_.front());
      queue_.pop_front();
      // Marked under the same lock as the pop, so answer never takes back a slot that a worker has
      // begun.
      slot->state = Slot::kRunning;
    }
    // The search writes to a local; the slot gets the value under the mutex, together with the
    // frames and kDone.
    uint64_t chainEnd = slot->from;
    options.chainEnd = &chainEnd;
    slot->reached.store(slot->from, std::memory_order_relaxed);
    options.reached = [s = slot.get()](uint64_t at) { s->reached.store(at, std::memory_order_relaxed); };
    SampleList frames = findAacFrames(w.reader, slot->from, slot->size, asc_, &decoders, options);
    {
      std::lock_guard lock(mutex_);
      slot->frames = std::move(frames);
      slot->chainEnd = chainEnd;
      slot->state = Slot::kDone;
    }
    changed_.notify_all();
  }
}

}  // namespace vr
