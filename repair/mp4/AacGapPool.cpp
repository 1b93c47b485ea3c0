#include "repair/mp4/AacGapPool.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "media/Log.h"

#include "repair/mp4/AacFrameSearch.h"

namespace vr {

namespace {
// How long a thread of the pool sleeps between looks at a pause or a stop.
constexpr auto kPollStep = std::chrono::milliseconds(20);
// The guesses queued before an idle worker is woken for them: a wake costs
// about as much as a search of a short gap, so a worker that slept after
// every gap would double the work.
constexpr size_t kBatch = 4;
// The scan's runs in a row the scout has walked past without taking them,
// before it is sent to the scan's last run. A false unit the scout took
// (audio that passed for a picture) can hide dozens of the scan's runs;
// behind it the scout's walk meets the scan's again, and sending it back
// would throw away its lead: it would walk all of that again.
constexpr unsigned kMisses = 256;
// The scan's runs in a row taken while the scout was behind the scan, before
// it is sent to the scan's last run.
constexpr unsigned kBehind = 16;
}  // namespace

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
  pool->otherTracks_ = std::move(otherTracks);
  pool->dataTracks_ = dataTracks;
  pool->stopped_ = std::move(stopped);
  pool->paused_ = std::move(paused);
  pool->path_ = path;
  pool->readBlockSize_ = readBlockSize;
  for (unsigned i = 0; i < workers; ++i) {
    auto w = std::make_unique<Worker>(readBlockSize);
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
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  done_.notify_all();
  room_.notify_all();
  if (scout_ && scout_->thread.joinable()) scout_->thread.join();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

void AacGapPool::startScout(std::function<void(BufferedReader&)> scout) {
  auto w = std::make_unique<Worker>(readBlockSize_);
  if (!w->reader.open(path_)) return;
  scout_ = std::move(w);
  scoutOptions_.otherTracks = otherTracks_;
  scoutOptions_.dataTracks = dataTracks_;
  scoutOptions_.keepGoing = [this] { return keepGoing(); };
  try {
    scout_->thread = std::thread([this, scout = std::move(scout)] {
      scout(scout_->reader);
      // What it guessed last is searched by a worker, however few.
      std::lock_guard lock(mutex_);
      scoutDone_ = true;
      work_.notify_all();
    });
  } catch (const std::system_error& e) {
    // Without a scout no gap is searched ahead: the scan searches each one.
    vr::log(std::string("AAC gaps not searched ahead: no thread for the scout: ") + e.what());
    scout_.reset();
  }
}

bool AacGapPool::endingOrStopped() {
  // (Read without the lock: the scout asks every few KiB of its walk, and
  // a wait for the lock there would let the scan overtake it.)
  return ending_.load(std::memory_order_relaxed) || stopped_();
}

bool AacGapPool::keepGoing() {
  for (;;) {
    if (endingOrStopped()) return false;
    if (!paused_()) return true;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool AacGapPool::guess(uint64_t from, uint64_t size) {
  {
    std::unique_lock lock(mutex_);
    if (slots_.size() >= kMaxAhead) {
      // Every worker has work now; the scout goes on once the scan has
      // taken half of what is held, not at each answer.
      if (idle_ != 0) work_.notify_all();
      while (slots_.size() > kMaxAhead / 2) {
        if (ending_) return false;
        scoutWaiting_ = true;
        room_.wait_for(lock, kPollStep);
        scoutWaiting_ = false;
        lock.unlock();
        const bool stop = stopped_();
        lock.lock();
        if (stop) return false;
      }
    }
    if (ending_) return false;
    // The scan asks about no gap in front of the last run it took, nor
    // twice about one it has asked about (a slot stays until the scan has
    // passed it).
    if (from < scanRunEnd_ || slots_.count({from, size})) return true;
    auto slot = std::make_shared<Slot>();
    slot->from = from;
    slot->size = size;
    slots_.emplace(std::make_pair(from, size), slot);
    queue_.push_back(std::move(slot));
    if (idle_ == 0 || queue_.size() < kBatch) return true;
  }
  work_.notify_one();
  return true;
}

void AacGapPool::scoutRunEnd(uint64_t runEnd) {
  std::lock_guard lock(mutex_);
  scoutLastRunEnd_ = runEnd;
  // Run ends the scan has passed tell nothing more.
  if (runEnd <= scanRunEnd_) return;
  scoutRunEnds_.push_back(runEnd);
  if (scoutRunEnds_.size() > 4 * kMaxAhead) scoutRunEnds_.pop_front();
}

bool AacGapPool::restartAt(uint64_t& at) {
  if (!restart_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  if (!restart_) return false;
  restart_ = false;
  at = restartAt_;
  return true;
}

void AacGapPool::runTaken(uint64_t runEnd) {
  std::lock_guard lock(mutex_);
  scanRunEnd_ = std::max(scanRunEnd_, runEnd);
  while (!scoutRunEnds_.empty() && scoutRunEnds_.front() < runEnd) scoutRunEnds_.pop_front();
  if (!scoutRunEnds_.empty() && scoutRunEnds_.front() == runEnd) {
    scoutRunEnds_.pop_front();
    missed_ = behind_ = 0;
    return;
  }
  if (runEnd > scoutLastRunEnd_) {
    // A scout that has not come this far yet walks on: it is faster than
    // the scan, which searches or waits at every gap, and what it guesses
    // behind the scan is turned down without a search. Sent back to the
    // scan's run at once it would only ever be as far as the scan, never
    // ahead; only one that stays behind (lost in a picture, walking it byte
    // by byte) goes on from the scan's run.
    if (++behind_ < kBehind) return;
  } else if (++missed_ < kMisses) {
    // The scout went another way here: a run in the audio that the scan
    // turned down, say. Its walk meets the scan's again at a later run;
    // only where it keeps missing the scan's runs does it go on from the
    // scan's.
    return;
  }
  missed_ = behind_ = 0;
  scoutRunEnds_.clear();
  scoutLastRunEnd_ = runEnd;
  restart_ = true;
  restartAt_ = runEnd;
}

AacGapPool::Answer AacGapPool::answer(uint64_t from, uint64_t size, SampleList& frames, uint64_t& chainEnd,
                                      const std::function<bool()>& waiting,
                                      const std::function<void(uint64_t)>& reached) {
  std::unique_lock lock(mutex_);
  // Guesses the scan has passed are asked about no more.
  bool dropped = false;
  for (auto it = slots_.begin(); it != slots_.end() && it->first.first < from;) {
    if (it->second->from + it->second->size < from) {
      if (it->second->state == Slot::kQueued) it->second->state = Slot::kDropped;
      it = slots_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) std::erase_if(queue_, [](const std::shared_ptr<Slot>& s) { return s->state == Slot::kDropped; });
  if (scoutWaiting_ && slots_.size() <= kMaxAhead / 2) room_.notify_one();
  // Each gap is searched once: by the scan where no worker has started it
  // (the slot stays, marked, so the scout's guess of it comes too late),
  // else by the worker, whose answer the scan takes or waits for.
  auto it = slots_.find({from, size});
  if (it == slots_.end()) {
    auto marker = std::make_shared<Slot>();
    marker->from = from;
    marker->size = size;
    marker->state = Slot::kDropped;
    slots_.emplace(std::make_pair(from, size), std::move(marker));
    return Answer::kNone;
  }
  std::shared_ptr<Slot> slot = it->second;
  if (slot->state == Slot::kDropped) return Answer::kNone;
  if (slot->state == Slot::kQueued) {
    slot->state = Slot::kDropped;
    std::erase(queue_, slot);
    return Answer::kNone;
  }
  while (slot->state != Slot::kDone) {
    ++slot->waiters;
    done_.wait_for(lock, std::chrono::milliseconds(50));
    --slot->waiters;
    if (slot->state == Slot::kDone) break;
    lock.unlock();
    const bool goOn = waiting();
    if (reached) reached(slot->reached.load(std::memory_order_relaxed));
    lock.lock();
    if (!goOn) return Answer::kStopped;
  }
  frames = std::move(slot->frames);
  chainEnd = slot->chainEnd;
  // (Asked again, the scan searches again, as it would on its own.)
  slot->state = Slot::kDropped;
  return Answer::kFound;
}

bool AacGapPool::judge(uint64_t from, uint64_t size, uint64_t& chainEnd, bool& found) {
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    auto it = slots_.find({from, size});
    // Asked about by the scan already: the scout is behind it.
    if (it == slots_.end() || it->second->state == Slot::kDropped) return false;
    slot = it->second;
    if (slot->state == Slot::kQueued) {
      // The scout searches it itself, in place of a worker.
      std::erase(queue_, slot);
      slot->state = Slot::kRunning;
      lock.unlock();
      search(*scout_, scoutDecoders_, scoutOptions_, *slot);
      lock.lock();
    }
    while (slot->state == Slot::kRunning) {
      if (ending_) return false;
      ++slot->waiters;
      done_.wait_for(lock, kPollStep);
      --slot->waiters;
      lock.unlock();
      const bool stop = stopped_();
      lock.lock();
      if (stop) return false;
    }
    if (slot->state != Slot::kDone) return false;
    chainEnd = slot->chainEnd;
    found = !slot->frames.empty();
  }
  return true;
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
      // A worker goes on while guesses are queued. Asleep, it is woken for a
      // few of them at once (or the last ones of the scout's walk); the
      // scan searches a gap itself that no worker has started.
      if (queue_.empty()) {
        ++idle_;
        work_.wait(lock, [&] { return ending_ || queue_.size() >= kBatch || (scoutDone_ && !queue_.empty()); });
        --idle_;
      }
      if (ending_) return;
      // The gaps in order of need.
      slot = std::move(queue_.front());
      queue_.pop_front();
      slot->state = Slot::kRunning;
    }
    search(w, decoders, options, *slot);
  }
}

void AacGapPool::search(Worker& w, AacDecoderCache& decoders, AacSearchOptions& options, Slot& slot) {
  uint64_t chainEnd = slot.from;
  options.chainEnd = &chainEnd;
  slot.reached.store(slot.from, std::memory_order_relaxed);
  options.reached = [s = &slot](uint64_t at) { s->reached.store(at, std::memory_order_relaxed); };
  SampleList frames = findAacFrames(w.reader, slot.from, slot.size, asc_, &decoders, options);
  searches_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  slot.frames = std::move(frames);
  slot.chainEnd = chainEnd;
  slot.state = Slot::kDone;
  if (slot.waiters != 0) done_.notify_all();
}

}  // namespace vr
