// The pool of AAC gap searches searches each gap once: a gap the scan has
// searched itself, or has passed, is never searched by a worker after it,
// and a worker's answer is taken, not searched again.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "repair/mp4/AacGapPool.h"
#include "support/MediaCheck.h"

namespace {

// AAC-LC, 44.1 kHz, two channels.
const uint8_t kStereoConfig[] = {0x12, 0x10};

// 64 KiB of random bytes: no frames, but a search of every position.
std::string randomFile(const std::string& dir) {
  std::vector<char> bytes(64 << 10);
  std::mt19937 rng(32);
  for (auto& b : bytes) b = static_cast<char>(rng());
  const std::string path = dir + "/random.bin";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::unique_ptr<vr::AacGapPool> startPool(const std::string& path, unsigned workers) {
  return vr::AacGapPool::start(path, vr::BufferedReader::kDefaultBlockSize, kStereoConfig, {}, {}, workers,
                               [] { return false; }, [] { return false; });
}

vr::AacGapPool::Answer ask(vr::AacGapPool& pool, uint64_t from, uint64_t size) {
  SampleList frames;
  uint64_t chainEnd = 0;
  return pool.answer(from, size, frames, chainEnd, [] { return true; });
}

// Waits (up to 10 s) until the pool's threads have run `n` searches.
bool searchesReach(const vr::AacGapPool& pool, uint64_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.searches() < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pool.searches() >= n;
}

TEST(AacGapPool, AGapIsSearchedOnceWhoeverAsksFirst) {
  const std::string path = randomFile(vr::test::scratchDir("AacGapPoolOnce"));
  auto pool = startPool(path, 2);
  ASSERT_TRUE(pool);

  // Guesses the scan has passed, or one it has searched itself, give a
  // worker nothing to do: four of them would wake one.
  pool->runTaken(8192);
  EXPECT_EQ(ask(*pool, 8192, 1000), vr::AacGapPool::Answer::kNone);  // the scan searches it
  for (uint64_t from : {0, 2000, 4000}) EXPECT_TRUE(pool->guess(from, 1000));
  EXPECT_TRUE(pool->guess(8192, 1000));

  // Four guesses ahead of the scan are searched by the workers, once each;
  // the scan takes their answers.
  const std::vector<uint64_t> ahead = {10000, 20000, 30000, 40000};
  for (uint64_t from : ahead) EXPECT_TRUE(pool->guess(from, 5000));
  ASSERT_TRUE(searchesReach(*pool, ahead.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->searches(), ahead.size());
  for (uint64_t from : ahead) {
    pool->runTaken(from);
    EXPECT_EQ(ask(*pool, from, 5000), vr::AacGapPool::Answer::kFound);
    // Guessed again (a scout sent back), it is not searched again.
    EXPECT_TRUE(pool->guess(from, 5000));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->searches(), ahead.size());
}

// Fewer guesses than wake a worker asleep (four for each one awake): where
// the scan comes to the first of them and searches it itself, a worker
// starts on the next one, and the scan takes its answer.
TEST(AacGapPool, AWorkerStartsOnTheNextGapWhileTheScanSearchesOneItself) {
  const std::string path = randomFile(vr::test::scratchDir("AacGapPoolNext"));
  auto pool = startPool(path, 2);
  ASSERT_TRUE(pool);
  // The workers asleep (a worker not yet asleep would take the guesses).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool->idle() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(pool->idle(), 2u);
  EXPECT_TRUE(pool->guess(10000, 5000));
  EXPECT_TRUE(pool->guess(20000, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->searches(), 0u);
  EXPECT_EQ(ask(*pool, 10000, 5000), vr::AacGapPool::Answer::kNone);  // the scan searches it
  ASSERT_TRUE(searchesReach(*pool, 1));
  EXPECT_EQ(ask(*pool, 20000, 5000), vr::AacGapPool::Answer::kFound);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->searches(), 1u);
}

// A scout far behind a run the scan took (walking byte by byte a damaged
// region the scan has passed) is sent to the scan's run at once: whatever
// it would guess on the way is turned down. One a little behind walks on.
TEST(AacGapPool, AScoutFarBehindARunOfTheScanGoesOnFromIt) {
  const std::string path = randomFile(vr::test::scratchDir("AacGapPoolFarBehind"));
  auto pool = startPool(path, 1);
  ASSERT_TRUE(pool);
  uint64_t at = 0;
  pool->scoutAt(100000);
  pool->runTaken(600000);
  EXPECT_EQ(ask(*pool, 600000, 1000), vr::AacGapPool::Answer::kNone);  // judged at the scan's next gap
  EXPECT_FALSE(pool->restartAt(at));
  const uint64_t far = 600000 + (uint64_t{2} << 20);
  pool->runTaken(far);
  EXPECT_EQ(ask(*pool, far, 1000), vr::AacGapPool::Answer::kNone);
  ASSERT_TRUE(pool->restartAt(at));
  EXPECT_EQ(at, far);
  EXPECT_FALSE(pool->restartAt(at));  // once
}

}  // namespace
