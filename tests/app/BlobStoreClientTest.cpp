// The blob-store client against a real emulator on 127.0.0.1 (started by the
// CTest fixture "blobstore"): signing, blocks in order, completions on other
// threads, deletion, and a wrong key refused.

#include <gtest/gtest.h>

#include <malloc.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "app/platform/SharedKeyBlobClient.h"
#include "app/platform/StorageAccount.h"
#include "support/MediaCheck.h"
#include "CloudTestSupport.h"

namespace {

using namespace vr::test;

// Zero padding gives each id the same length, which the block blob service requires of the blocks
// within one blob. For n = 9 the text is 31 zeros and a 9; its 32 bytes make ten groups of three
// plus two left over, so base64 yields 11 * 4 = 44 characters with one padding sign.
std::string blockId(int n) {
  // 32 lower-case hex digits in base64: 44 characters ending in "=".
  char hex[33];
  // The buffer holds 33 characters because snprintf also writes the terminating zero after the 32
  // digits.
  std::snprintf(hex, sizeof hex, "%032x", n);
  return QByteArray(hex).toBase64().toStdString();
}

}  // namespace

// Covers both ways to an endpoint: one put together from protocol, account name and suffix, and
// one given outright as BlobEndpoint. The refused rows are plain http to a host other than
// loopback, a missing key, a key that is not base64, and an empty string.
TEST(StorageAccount, ConnectionStrings) {
  struct Case {
    std::string text;
    bool ok;
    std::string endpoint;
  } cases[] = {
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + std::string(kDevKey) +
           ";EndpointSuffix=core.example.net",
       true, "https://acct.blob.core.example.net"},
      {connection("http://127.0.0.1:10000/devstoreaccount1"), true,
       "http://127.0.0.1:10000/devstoreaccount1"},
      // The key never travels in clear to another machine.
      {connection("http://storage.example.net/devstoreaccount1"), false, ""},
      {"AccountName=acct;EndpointSuffix=x;DefaultEndpointsProtocol=https", false, ""},
      {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=not*base64;EndpointSuffix=x", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto a = vr::StorageAccount::fromConnectionString(c.text);
    // The failure message is cut to 60 characters, which in the rows with a key ends about where
    // the key's value begins, so the log does not print the key.
    EXPECT_EQ(a.has_value(), c.ok) << c.text.substr(0, 60);
    if (a && c.ok) {
      EXPECT_EQ(a->blobEndpoint, c.endpoint);
    }
  }
}

// Runs the whole life of a container: create, upload, stage blocks, commit, read back, delete. The
// steps build on each other, so most completions are checked with ASSERT, which ends the test at
// the first failure. The variable endpoint is declared by REQUIRE_EMULATOR.
TEST(CloudBlobStoreClient, BlocksAreCommittedInOrderAndReadBackEqual) {
  REQUIRE_EMULATOR();
  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint));
  vr::SharedKeyBlobClient client(account, 20000);
  const std::string container = "c0ffee00c0ffee00c0ffee00c0ffee01";
  {
    // Each call gets its own Waiter in its own scope, because a promise can be fulfilled only
    // once.
    Waiter w;
    client.createContainerIfNotExists(container, w.cb());
    ASSERT_EQ(w.get(), std::nullopt);
  }
  {
    Waiter w;  // already there: still no error
    client.createContainerIfNotExists(container, w.cb());
    EXPECT_EQ(w.get(), std::nullopt);
  }
  {
    Waiter w;
    client.uploadText(container, "email.txt", "user@example.org", w.cb());
    ASSERT_EQ(w.get(), std::nullopt);
  }
  // Three blocks of a file whose name needs encoding; sent out of order of
  // their ids so that the list, not the ids, fixes the order.
  const std::string blob = "my video #1 (copy).mov";
  // The fixed seed makes the block contents the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> blocks = {std::vector<uint8_t>(1000), std::vector<uint8_t>(1),
                                              std::vector<uint8_t>(2048)};
  std::string expected;
  // Sorting by id would put the block sizes in the order 1, 2048, 1000 instead of 1000, 1, 2048,
  // so the comparison with expected would notice it.
  std::vector<std::string> ids = {blockId(9), blockId(3), blockId(5)};
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (auto& b : blocks[i]) b = uint8_t(rng());
    expected.append(blocks[i].begin(), blocks[i].end());
    EXPECT_EQ(ids[i].size(), 44u);
    // Waiting inside the loop means that a block is stored before the next one is sent.
    Waiter w;
    client.putBlock(container, blob, ids[i], blocks[i], w.cb());
    ASSERT_EQ(w.get(), std::nullopt);
  }
  {
    // Staged blocks are not part of the blob's content until the list is committed, so the read
    // below depends on this step.
    Waiter w;
    client.putBlockList(container, blob, ids, w.cb());
    ASSERT_EQ(w.get(), std::nullopt);
  }
  // The name becomes my%20video%20%231%20%28copy%29.mov. Without the encoding, the # would start a
  // URL fragment and cut the path short.
  const std::string encodedBlob = QUrl::toPercentEncoding(QString::fromStdString(blob)).toStdString();
  Got data = signedGet(client, account, "/" + container + "/" + encodedBlob, {});
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(data.body, expected);
  Got email = signedGet(client, account, "/" + container + "/email.txt", {});
  EXPECT_EQ(email.body, "user@example.org");
  EXPECT_EQ(client.blobUrl(container, blob), endpoint + "/" + container + "/" + encodedBlob);

  {
    Waiter w;
    client.deleteContainer(container, w.cb());
    EXPECT_EQ(w.get(), std::nullopt);
  }
  // A 404 shows that the server answered and no longer has the blob; a failed connection would
  // leave the status at 0.
  Got gone = signedGet(client, account, "/" + container + "/email.txt", {});
  EXPECT_EQ(gone.status, 404);
}

TEST(CloudBlobStoreClient, WrongKeyIsRefused) {
  REQUIRE_EMULATOR();
  std::string key = kDevKey;
  // Swapping one base64 letter for another keeps the key decodable, so the connection string still
  // parses and the refusal has to come from the server's signature check.
  key[0] = key[0] == 'A' ? 'B' : 'A';
  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint, key));
  vr::SharedKeyBlobClient client(account, 20000);
  Waiter w;
  client.createContainerIfNotExists("c0ffee00c0ffee00c0ffee00c0ffee02", w.cb());
  auto e = w.get();
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("403"), std::string::npos) << *e;
  // The error text never carries the key or the signature.
  EXPECT_EQ(e->find(key.substr(0, 20)), std::string::npos);
  // SharedKey is the scheme word that opens the Authorization header, so finding it would mean
  // that the header had leaked into the error text.
  EXPECT_EQ(e->find("SharedKey"), std::string::npos);
}

// Nests one request inside the completion of another. If completions shared a single thread, the
// inner one could not run while the outer one waits, and ready would stay false.
TEST(CloudBlobStoreClient, CompletionsRunOnOtherThreadsAndABlockedOneHoldsNoneBack) {
  REQUIRE_EMULATOR();
  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint));
  vr::SharedKeyBlobClient client(account, 20000);
  const std::string container = "c0ffee00c0ffee00c0ffee00c0ffee03";
  const auto caller = std::this_thread::get_id();
  std::promise<bool> outcome;
  // As the upload does: the creation's completion blocks while it sends a
  // block and waits for that block's own completion.
  client.createContainerIfNotExists(container, [&](std::optional<std::string> e) {
    bool ok = !e && std::this_thread::get_id() != caller;
    // The inner completion sets ready last, after inner and failed, so a thread that sees ready as
    // true also sees the other two values.
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::thread::id inner;
    client.putBlock(container, "b", blockId(1), std::vector<uint8_t>(10, 1),
                    [&](std::optional<std::string> err) {
                      inner = std::this_thread::get_id();
                      failed = err.has_value();
                      ready = true;
                    });
    // Polls for at most 200 * 50 ms = 10 seconds, well inside the 30 seconds that the test thread
    // waits for the outcome.
    for (int i = 0; i < 200 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The check of ready comes before inner is read, and the short circuit skips that read when
    // the block's completion has not arrived.
    ok = ok && ready && !failed && inner != std::this_thread::get_id();
    outcome.set_value(ok);
  });
  // Taking the future after the request has started is fine, since a promise keeps a value that
  // was set earlier.
  auto f = outcome.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  Waiter w;
  client.deleteContainer(container, w.cb());
  EXPECT_EQ(w.get(), std::nullopt);
}

namespace {

// The process's address space ("VmSize" of /proc/self/status), in MiB.
double addressSpaceMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stod(line.substr(7)) / 1024.0;
  return 0;
}

}  // namespace

TEST(CloudBlobStoreClient, RequestThreadsAreReusedAndDoNotPileUp) {
  REQUIRE_EMULATOR();
  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint));
  vr::SharedKeyBlobClient client(account, 20000);
  const std::string container = "c0ffee00c0ffee00c0ffee00c0ffee04";
  Waiter created;
  client.createContainerIfNotExists(container, created.cb());
  ASSERT_EQ(created.get(), std::nullopt);

  // One request after the other, as an upload sends its blocks. The first
  // ten settle the workers; from then on a thread kept per request would add
  // its stack (8 MiB) to the address space each time, 240 MiB over the next
  // 30. New threads share the allocator's arenas, so that only stacks count.
  ::mallopt(M_ARENA_MAX, 1);
  std::set<std::thread::id> threads;
  double settled = 0;
  for (int k = 0; k < 40; ++k) {
    if (k == 10) settled = addressSpaceMiB();
    std::promise<std::optional<std::string>> done;
    std::thread::id ran;
    client.putBlock(container, "b", blockId(k), std::vector<uint8_t>(4096, uint8_t(k)),
                    [&](std::optional<std::string> e) {
                      ran = std::this_thread::get_id();
                      done.set_value(e);
                    });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), std::nullopt) << "block " << k;
    threads.insert(ran);
  }
  EXPECT_LE(threads.size(), 3u);
  EXPECT_LT(addressSpaceMiB() - settled, 32.0);

  Waiter w;
  client.deleteContainer(container, w.cb());
  EXPECT_EQ(w.get(), std::nullopt);
}
