#pragma once
// AAC frame searches of a scan's gaps, run ahead of the scan on a few worker
// threads. A scout thread of the caller's walks the damaged file ahead of
// the scan and guesses which gaps the scan will ask about (the bytes between
// what look like video runs); the workers search them in the order the scan
// needs them, each through a reader of its own and with a decoder of its
// own. Each gap is searched once: when the scan asks about a gap it takes
// the answer found ahead or waits for the search under way; one that no
// worker has started it searches itself, and marks it, so that no worker
// starts it later. The answer is the same either way, since a search finds
// the same frames whichever decoder it starts from (see AacDecoderCache), so
// a guess only ever saves time; guesses behind the scan are turned down.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "repair/mp4/AacFrameSearch.h"
#include "repair/io/BufferedReader.h"
#include "repair/mp4/DataTrackSample.h"
#include "repair/mp4/Sample.h"

namespace vr {

class AacGapPool {
 public:
  // Guesses held (not yet asked about, or searched), at most: the scout
  // waits before it guesses more.
  static constexpr size_t kMaxAhead = 2048;

  // The workers to use on this machine: min(8, hardware threads).
  static unsigned defaultWorkers();

  // `workers` threads searching `path` with the reference's
  // AudioSpecificConfig and further tracks (their bytes must outlive the
  // pool). `stopped` and `paused` are polled by every thread of the pool: a
  // stop ends its work, a pause holds it. Null (no pool) when a reader of
  // the file cannot be opened.
  static std::unique_ptr<AacGapPool> start(const std::string& path, size_t readBlockSize,
                                           std::span<const uint8_t> audioSpecificConfig,
                                           std::vector<std::span<const uint8_t>> otherTracks, DataTracks dataTracks,
                                           unsigned workers,
                                           std::function<bool()> stopped, std::function<bool()> paused);
  ~AacGapPool();  // ends the work and joins every thread
  AacGapPool(const AacGapPool&) = delete;
  AacGapPool& operator=(const AacGapPool&) = delete;

  // --- The scout's side ---
  // Runs `scout` on a thread of the pool with a reader of its own.
  void startScout(std::function<void(BufferedReader&)> scout);
  // Guesses that the scan will ask about [from, from + size). The scout's
  // guesses and run ends are handed over a few at a time under one lock
  // (at once where the scan has come as far as the last run end handed
  // over, or where they would wake an idle worker). Once kMaxAhead guesses
  // are held it waits until the scan has taken half of them; false when the
  // pool ends or the job stops.
  bool guess(uint64_t from, uint64_t size);
  // Marks `runEnd` as the end of a video run the scout took.
  void scoutRunEnd(uint64_t runEnd);
  // Where the scout's walk has come (told every few KiB of it).
  void scoutAt(uint64_t at) { scoutAt_.store(at, std::memory_order_relaxed); }
  // Where the scout is to go on from (the end of the scan's last run) when
  // the scan took many runs in a row that the scout walked past, or that it
  // had not come to, or one far ahead of the scout: true once, with `at`
  // set.
  bool restartAt(uint64_t& at);
  // Waits out a pause; false when the pool ends or the job stops.
  bool keepGoing();
  // The answer to a guessed search of [from, from + size) that the scout
  // needs to follow the scan's walk: searched on the scout's thread if no
  // worker has started it, else waited for. `chainEnd` is where the chain
  // of any track's frames ends and `found` whether frames were found; the
  // answer stays for the scan. False when the scan has asked about it
  // already, or the pool ends or the job stops.
  bool judge(uint64_t from, uint64_t size, uint64_t& chainEnd, bool& found);

  // --- The scan's side ---
  enum class Answer { kFound, kNone, kStopped };
  // The answer to a guessed search of [from, from + size): kFound with the
  // frames and where the chain of any track's frames ends; kNone when it
  // was not guessed or no worker has started it (then the caller searches
  // itself, and no worker will start it), or when asked again; kStopped
  // when the job stopped meanwhile. While it waits for a worker it calls
  // `waiting` now and then (a false answer ends the wait as kStopped), and
  // `reached`, where given, with the offset the worker's search has
  // reached.
  Answer answer(uint64_t from, uint64_t size, SampleList& frames, uint64_t& chainEnd,
                const std::function<bool()>& waiting, const std::function<void(uint64_t)>& reached = {});
  // The scan took a run that ends at `runEnd`.
  void runTaken(uint64_t runEnd);

  // The searches run on the pool's threads so far.
  uint64_t searches() const { return searches_.load(std::memory_order_relaxed); }
  // The workers asleep with nothing queued for them.
  size_t idle() const { return idle_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    uint64_t from = 0;
    uint64_t size = 0;
    // kDropped: asked about by the scan (or passed), and no worker's to
    // search. A queued slot goes to kRunning (a worker took it) or to
    // kDropped (the scan did) by one exchange, whichever comes first; the
    // worker that runs it sets kDone (released with the frames), so that
    // neither a worker's pick nor the end of its search waits for the lock
    // that the scan takes at every gap.
    enum State { kQueued, kRunning, kDone, kDropped };
    std::atomic<State> state{kQueued};
    SampleList frames;
    uint64_t chainEnd = 0;
    std::atomic<uint64_t> reached{0};  // where the worker's search is
    std::atomic<unsigned> waiters{0};  // the scan or scout asleep on it
  };
  struct Worker {
    explicit Worker(size_t blockSize) : reader(blockSize) {}
    BufferedReader reader;
    std::thread thread;
  };
  AacGapPool() = default;
  void run(Worker& w);
  void search(Worker& w, AacDecoderCache& decoders, AacSearchOptions& options, Slot& slot);
  // Wakes a worker asleep for what is queued, where none is on its way.
  void wakeForScan();
  // The idle workers to wake for `queued` guesses.
  size_t wakes(size_t idle, size_t queued) const;
  // kQueued to `to`: false where a worker or the scan came first.
  static bool claim(Slot& slot, Slot::State to);
  bool endingOrStopped();
  // The scout's guesses and run ends held back, handed over under one lock.
  bool flush();
  bool flushDue() const;
  // The scan's run ends held back, judged against the scout's (lock held).
  void judgeRunsTaken();
  // Waits while a slot is running (lock held; released while it waits):
  // false when `goOn` ends the wait first.
  bool waitDone(std::unique_lock<std::mutex>& lock, Slot& slot, const std::function<bool()>& goOn,
                const std::function<void(uint64_t)>& reached);

  std::span<const uint8_t> asc_;
  std::vector<std::span<const uint8_t>> otherTracks_;
  DataTracks dataTracks_;
  std::function<bool()> stopped_;
  std::function<bool()> paused_;
  std::mutex mutex_;  // the slots, the run ends, the scout's room
  // The queue, the idle workers and the end of the scout's walk.
  std::mutex queueMutex_;
  std::condition_variable work_;
  std::condition_variable done_;  // a search the scan waits for has ended
  std::condition_variable room_;  // the scout may guess again
  bool scoutDone_ = false;
  // Workers asleep and not yet woken, and those woken that are not up yet.
  std::atomic<size_t> idle_{0};
  size_t woken_ = 0;
  std::atomic<size_t> queued_{0};  // queue_.size(), for the scout to read
  // (Slots the scan dropped stay queued; a worker passes over them.)
  std::atomic<uint64_t> searches_{0};
  std::atomic<bool> ending_{false};
  std::deque<std::shared_ptr<Slot>> queue_;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<Slot>> slots_;
  // Run ends the scout took and the scan has not reached yet.
  std::deque<uint64_t> scoutRunEnds_;
  // The last run end the scout handed over, or the scan's run it was sent
  // to (read by the scout without the lock, to know when to hand over).
  std::atomic<uint64_t> scoutLastRunEnd_{0};
  // Where the scout's walk has come.
  std::atomic<uint64_t> scoutAt_{0};
  // The end of the last run the scan took (written by the scan only).
  std::atomic<uint64_t> scanRunEnd_{0};
  unsigned missed_ = 0;           // the scan's runs in a row the scout missed
  unsigned behind_ = 0;           // the scan's runs in a row ahead of the scout
  std::atomic<bool> restart_{false};
  uint64_t restartAt_ = 0;
  // The scout's side, held back until a flush: its guesses and its run ends.
  std::vector<std::pair<uint64_t, uint64_t>> pendingGuesses_;
  std::vector<uint64_t> pendingRunEnds_;
  // The scan's side: run ends taken and not yet judged.
  std::vector<uint64_t> runsTaken_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Worker> scout_;
  AacDecoderCache scoutDecoders_;
  AacSearchOptions scoutOptions_;
  std::string path_;
  size_t readBlockSize_ = 0;
};

}  // namespace vr
