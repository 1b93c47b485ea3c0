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
// The guesses queued for each worker awake before one more is woken: a wake
// costs about as much as a search of a short gap, so a worker that slept
// after every gap would double the work.
constexpr size_t kBatch = 4;
// The scout's guesses held back before they are handed over: each hand-over
// takes the lock that the scan takes at every gap and the workers at every
// search, and a lock met taken puts a thread to sleep.
constexpr size_t kHandOver = 16;
// The blocks that the workers read at most: a worker reads a gap of a few
// hundred bytes far from the one before it; a larger block is bytes copied
// for nothing.
constexpr size_t kPoolBlock = 4096;
// The scout's blocks: it reads every byte of the gaps and the first bytes
// of each unit, that is all of a recording of small pictures, where 4 KiB
// blocks cost four times the reads; across large pictures a jump costs a
// block either way.
constexpr size_t kScoutBlock = 16384;
// The scan's run ends held back before they are judged without a gap to
// ask about.
constexpr size_t kRunsHeld = 64;
// How long the scan looks at a running search before it sleeps on it: most
// searches of a short gap end within this, sooner than a sleeping thread
// is woken.
constexpr auto kSpin = std::chrono::microseconds(50);
// The scan's runs in a row the scout has walked past without taking them,
// before it is sent to the scan's last run. A false unit the scout took
// (audio that passed for a picture) can hide dozens of the scan's runs;
// behind it the scout's walk meets the scan's again, and sending it back
// would throw away its lead: it would walk all of that again.
constexpr unsigned kMisses = 256;
// The scan's runs in a row taken while the scout was behind the scan, before
// it is sent to the scan's last run.
constexpr unsigned kBehind = 16;
// How far the scout may be behind a run the scan took before it is sent to
// it at once: the scan has walked a damaged region there already, and the
// scout walks it byte by byte too, for guesses that are all turned down.
constexpr uint64_t kFarBehind = uint64_t{1} << 20;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}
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
    auto w = std::make_unique<Worker>(std::min(readBlockSize, kPoolBlock));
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
    std::scoped_lock lock(mutex_, queueMutex_);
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
  auto w = std::make_unique<Worker>(std::min(readBlockSize_, kScoutBlock));
  if (!w->reader.open(path_)) return;
  scout_ = std::move(w);
  scoutOptions_.otherTracks = otherTracks_;
  scoutOptions_.dataTracks = dataTracks_;
  scoutOptions_.keepGoing = [this] { return keepGoing(); };
  try {
    scout_->thread = std::thread([this, scout = std::move(scout)] {
      scout(scout_->reader);
      // What it guessed last is searched by a worker, however few.
      flush();
      std::lock_guard lock(queueMutex_);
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

bool AacGapPool::flushDue() const {
  // At once where the scan has come as far as the scout's last run handed
  // over (it would search the next gap itself), or where an idle worker
  // would be woken; else a few at a time.
  const size_t held = pendingGuesses_.size();
  return held >= kHandOver ||
         (held != 0 && scanRunEnd_.load(std::memory_order_relaxed) >= scoutLastRunEnd_.load(std::memory_order_relaxed)) ||
         (held != 0 && wakes(idle_.load(std::memory_order_relaxed), queued_.load(std::memory_order_relaxed) + held) != 0);
}

bool AacGapPool::guess(uint64_t from, uint64_t size) {
  if (ending_.load(std::memory_order_relaxed)) return false;
  // The scan asks about no gap in front of the last run it took.
  if (from < scanRunEnd_.load(std::memory_order_relaxed)) return true;
  pendingGuesses_.emplace_back(from, size);
  return !flushDue() || flush();
}

void AacGapPool::scoutRunEnd(uint64_t runEnd) {
  pendingRunEnds_.push_back(runEnd);
  if (pendingRunEnds_.size() >= kHandOver || flushDue()) flush();
}

bool AacGapPool::flush() {
  if (pendingGuesses_.empty() && pendingRunEnds_.empty()) return !ending_;
  std::vector<std::shared_ptr<Slot>> fresh;
  {
    std::unique_lock lock(mutex_);
    for (const uint64_t runEnd : pendingRunEnds_) {
      scoutLastRunEnd_.store(runEnd, std::memory_order_relaxed);
      // Run ends the scan has passed tell nothing more.
      if (runEnd <= scanRunEnd_.load(std::memory_order_relaxed)) continue;
      scoutRunEnds_.push_back(runEnd);
      if (scoutRunEnds_.size() > 4 * kMaxAhead) scoutRunEnds_.pop_front();
    }
    pendingRunEnds_.clear();
    for (const auto& [from, size] : pendingGuesses_) {
      if (slots_.size() >= kMaxAhead) {
        // Every worker has work now; the scout goes on once the scan has
        // taken half of what is held, not at each answer.
        if (!fresh.empty()) {
          lock.unlock();
          {
            std::lock_guard queueLock(queueMutex_);
            for (auto& slot : fresh) queue_.push_back(std::move(slot));
            queued_.store(queue_.size(), std::memory_order_relaxed);
          }
          fresh.clear();
          lock.lock();
        }
        work_.notify_all();
        while (slots_.size() > kMaxAhead / 2) {
          if (ending_) return false;
          room_.wait_for(lock, kPollStep);
          lock.unlock();
          const bool stop = stopped_();
          lock.lock();
          if (stop) return false;
        }
      }
      if (ending_) return false;
      // Nor does it ask twice about one it has asked about (a slot stays
      // until the scan has passed it).
      if (from < scanRunEnd_.load(std::memory_order_relaxed) || slots_.count({from, size})) continue;
      auto slot = std::make_shared<Slot>();
      slot->from = from;
      slot->size = size;
      slots_.emplace(std::make_pair(from, size), slot);
      fresh.push_back(std::move(slot));
    }
    pendingGuesses_.clear();
    if (ending_) return false;
  }
  if (fresh.empty()) return true;
  size_t wake = 0;
  {
    std::lock_guard lock(queueMutex_);
    for (auto& slot : fresh) queue_.push_back(std::move(slot));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    wake = wakes(idle_, queue_.size());
    idle_ -= wake;
    woken_ += wake;
  }
  for (size_t i = 0; i < wake; ++i) work_.notify_one();
  return true;
}

bool AacGapPool::restartAt(uint64_t& at) {
  if (!restart_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mutex_);
  if (!restart_) return false;
  restart_ = false;
  at = restartAt_;
  // What the scout held back lies on the walk it leaves.
  pendingGuesses_.clear();
  pendingRunEnds_.clear();
  return true;
}

void AacGapPool::runTaken(uint64_t runEnd) {
  if (runEnd > scanRunEnd_.load(std::memory_order_relaxed)) scanRunEnd_.store(runEnd, std::memory_order_relaxed);
  // Judged at the next gap the scan asks about, under the lock it takes
  // there anyway.
  runsTaken_.push_back(runEnd);
  if (runsTaken_.size() >= kRunsHeld) {
    std::lock_guard lock(mutex_);
    judgeRunsTaken();
  }
}

void AacGapPool::judgeRunsTaken() {
  for (const uint64_t runEnd : runsTaken_) {
    while (!scoutRunEnds_.empty() && scoutRunEnds_.front() < runEnd) scoutRunEnds_.pop_front();
    if (!scoutRunEnds_.empty() && scoutRunEnds_.front() == runEnd) {
      scoutRunEnds_.pop_front();
      missed_ = behind_ = 0;
      continue;
    }
    if (runEnd > scoutLastRunEnd_.load(std::memory_order_relaxed)) {
      // A scout that has not come this far yet walks on: it is faster than
      // the scan, which searches or waits at every gap, and what it guesses
      // behind the scan is turned down without a search. Sent back to the
      // scan's run at once it would only ever be as far as the scan, never
      // ahead; only one that stays behind (lost in a picture, walking it byte
      // by byte) goes on from the scan's run, and one that is far behind it
      // (the scan has taken a run behind a damaged region the scout is
      // still walking).
      if (++behind_ < kBehind && scoutAt_.load(std::memory_order_relaxed) + kFarBehind >= runEnd) continue;
    } else if (++missed_ < kMisses) {
      // The scout went another way here: a run in the audio that the scan
      // turned down, say. Its walk meets the scan's again at a later run;
      // only where it keeps missing the scan's runs does it go on from the
      // scan's.
      continue;
    }
    missed_ = behind_ = 0;
    scoutRunEnds_.clear();
    scoutLastRunEnd_.store(runEnd, std::memory_order_relaxed);
    restart_ = true;
    restartAt_ = runEnd;
  }
  runsTaken_.clear();
}

bool AacGapPool::waitDone(std::unique_lock<std::mutex>& lock, Slot& slot, const std::function<bool()>& goOn,
                          const std::function<void(uint64_t)>& reached) {
  // A short look first, without the lock: the search is most often about
  // to end.
  if (slot.state.load(std::memory_order_acquire) == Slot::kRunning) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1; slot.state.load(std::memory_order_acquire) == Slot::kRunning; ++i) {
      relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    lock.lock();
  }
  // Then asleep: the worker wakes the waiters it finds once its answer is
  // there (it takes the lock first, so the wake cannot come between the
  // look at the state and the sleep).
  while (slot.state.load() == Slot::kRunning) {
    slot.waiters.fetch_add(1);
    if (slot.state.load() == Slot::kRunning) done_.wait_for(lock, kPollStep);
    slot.waiters.fetch_sub(1);
    if (slot.state.load(std::memory_order_acquire) != Slot::kRunning) break;
    lock.unlock();
    const bool go = goOn();
    if (reached) reached(slot.reached.load(std::memory_order_relaxed));
    lock.lock();
    if (!go) return false;
  }
  return true;
}

AacGapPool::Answer AacGapPool::answer(uint64_t from, uint64_t size, SampleList& frames, uint64_t& chainEnd,
                                      const std::function<bool()>& waiting,
                                      const std::function<void(uint64_t)>& reached) {
  std::unique_lock lock(mutex_);
  if (!runsTaken_.empty()) judgeRunsTaken();
  // Guesses the scan has passed are asked about no more.
  for (auto it = slots_.begin(); it != slots_.end() && it->first.first < from;) {
    if (it->second->from + it->second->size < from) {
      claim(*it->second, Slot::kDropped);
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
  if (slots_.size() <= kMaxAhead / 2) room_.notify_one();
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
  if (claim(*slot, Slot::kDropped)) {
    // The scan has come to the front of the queue: while it searches this
    // gap itself, a worker asleep starts on the next ones.
    lock.unlock();
    wakeForScan();
    return Answer::kNone;
  }
  if (!waitDone(lock, *slot, waiting, reached)) return Answer::kStopped;
  if (slot->state != Slot::kDone) return Answer::kNone;
  frames = std::move(slot->frames);
  chainEnd = slot->chainEnd;
  // (Asked again, the scan searches again, as it would on its own.)
  slot->state = Slot::kDropped;
  return Answer::kFound;
}

bool AacGapPool::judge(uint64_t from, uint64_t size, uint64_t& chainEnd, bool& found) {
  // The guess of the gap is handed over first, with those in front of it.
  if (!flush()) return false;
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mutex_);
    auto it = slots_.find({from, size});
    // Asked about by the scan already: the scout is behind it.
    if (it == slots_.end() || it->second->state == Slot::kDropped) return false;
    slot = it->second;
    if (claim(*slot, Slot::kRunning)) {
      // The scout searches it itself, in place of a worker.
      lock.unlock();
      search(*scout_, scoutDecoders_, scoutOptions_, *slot);
      lock.lock();
    }
    if (ending_ || !waitDone(lock, *slot, [this] { return !endingOrStopped(); }, {})) return false;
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
      std::unique_lock lock(queueMutex_);
      // A worker goes on while guesses are queued. Asleep, it is woken for a
      // few of them at once (or the last ones of the scout's walk); the
      // scan searches a gap itself that no worker has started.
      while (!slot) {
        if (queue_.empty()) {
          ++idle_;
          work_.wait(lock, [&] {
            return ending_ || queue_.size() >= kBatch || ((scoutDone_ || woken_ != 0) && !queue_.empty());
          });
          // (A worker that wakes on its own takes the place of one woken.)
          if (woken_ != 0)
            --woken_;
          else
            --idle_;
        }
        if (ending_) return;
        // The gaps in order of need, passing over those the scan dropped.
        slot = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        if (!claim(*slot, Slot::kRunning)) slot.reset();
      }
    }
    search(w, decoders, options, *slot);
  }
}

void AacGapPool::wakeForScan() {
  // (The queue still holds the gap the scan took.)
  if (idle_.load(std::memory_order_relaxed) == 0 || queued_.load(std::memory_order_relaxed) < 2) return;
  {
    std::lock_guard lock(queueMutex_);
    if (idle_ == 0 || queue_.size() < 2 || woken_ != 0) return;
    --idle_;
    ++woken_;
  }
  work_.notify_one();
}

size_t AacGapPool::wakes(size_t idle, size_t queued) const {
  // A worker is woken only for more than the workers awake have queued
  // (kBatch each): a worker woken for a few guesses that the others would
  // have searched as soon sleeps again at once, and each wake costs about
  // as much as a search.
  size_t wake = 0;
  for (; idle != 0 && queued >= kBatch * (workers_.size() - idle + 1); --idle) ++wake;
  return wake;
}

bool AacGapPool::claim(Slot& slot, Slot::State to) {
  Slot::State queued = Slot::kQueued;
  return slot.state.compare_exchange_strong(queued, to);
}

void AacGapPool::search(Worker& w, AacDecoderCache& decoders, AacSearchOptions& options, Slot& slot) {
  uint64_t chainEnd = slot.from;
  options.chainEnd = &chainEnd;
  slot.reached.store(slot.from, std::memory_order_relaxed);
  options.reached = [s = &slot](uint64_t at) { s->reached.store(at, std::memory_order_relaxed); };
  slot.frames = findAacFrames(w.reader, slot.from, slot.size, asc_, &decoders, options);
  slot.chainEnd = chainEnd;
  searches_.fetch_add(1, std::memory_order_relaxed);
  // The frames are the scan's once kDone is seen; a waiter asleep is woken
  // under the lock (see waitDone).
  slot.state.store(Slot::kDone);
  if (slot.waiters.load() != 0) {
    { std::lock_guard lock(mutex_); }
    done_.notify_all();
  }
}

}  // namespace vr
