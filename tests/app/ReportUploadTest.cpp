// The problem report's upload against the blob-store emulator: blocks,
// containers, the error log, abort, failures and the pages they lead to.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include "CloudTestSupport.h"
#include "app/platform/AppLog.h"
#include "app/report/ReportUpload.h"
#include "media/Log.h"

using namespace vr::test;

namespace {

// Keeps what the upload tells its delegate, in order of arrival. The calls may come from the
// upload's worker, hence the mutex; the tests read the lists without it, but only after
// waitUntilFinished().
struct RecordingReportDelegate : ErrorReportDelegate {
  std::mutex m;
  std::vector<std::string> pages;
  std::vector<std::string> names;
  std::vector<double> percents;
  std::vector<std::string> headers;
  std::vector<bool> headerStates;
  std::function<void(double)> onPercent;
  // The three arguments are joined into one string, such as "2|Cancel|hidden", so one comparison
  // covers a whole page change.
  void changeErrorTabViewWithIdentifier(const std::string& id, const std::string& title, bool hidden) override {
    std::lock_guard l(m);
    pages.push_back(id + "|" + title + "|" + (hidden ? "hidden" : "shown"));
  }
  void changeUploadFileName(const std::string& t) override {
    std::lock_guard l(m);
    names.push_back(t);
  }
  void updatePercentageForErrorUpload(double p) override {
    {
      std::lock_guard l(m);
      percents.push_back(p);
    }
    // The hook is called after the lock is released, since std::mutex can't be locked twice by one
    // thread and a hook might call back into this recorder. It must be set before the upload
    // starts.
    if (onPercent) onPercent(p);
  }
  void failedUploadWithHeader(const std::string& t) override {
    std::lock_guard l(m);
    headers.push_back(t);
  }
  void failedUploadWithHeaderState(bool s) override {
    std::lock_guard l(m);
    headerStates.push_back(s);
  }
};

// Plays the application around the upload: it collects alerts and mails and answers each mail at
// once with `mailAccepted`, which a test sets before it starts the upload.
struct RecordingHost : vr::ReportUploadHost {
  std::mutex m;
  std::vector<std::string> messages;
  std::vector<std::vector<std::string>> mails;
  bool mailAccepted = true;
  void runAlertWithMessage(const std::string& msg, const std::string& image, bool hidden) override {
    std::lock_guard l(m);
    messages.push_back(msg + "|" + image + "|" + (hidden ? "hidden" : "shown"));
  }
  void sendReportMail(const std::vector<std::string>& links, const std::string&,
                      std::function<void(bool)> done) override {
    {
      std::lock_guard l(m);
      mails.push_back(links);
    }
    // Called outside the lock: a refused mail leads to an alert, and runAlertWithMessage() takes
    // the same mutex.
    done(mailAccepted);
  }
};

struct FakeConnectivity : vr::Connectivity {
  // Atomic, so a test may change it while the upload's thread asks.
  std::atomic<bool> online{true};
  bool isOnline() override { return online; }
};

// Returns null for a connection string that does not parse, which the upload has to cope with.
std::shared_ptr<vr::BlobStoreClient> makeClient(const std::string& cs) {
  auto a = vr::StorageAccount::fromConnectionString(cs);
  if (!a) return nullptr;
  return std::make_shared<vr::SharedKeyBlobClient>(*a, 20000);
}

// The seed fixes the content, so each run uses the same bytes. Size 0 leaves an empty file. The
// temporary stream closes at the end of its statement, so the file is complete before the data is
// returned for later comparison.
std::string writeRandomFile(const std::string& path, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = char(rng());
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sleeps a hundredth of the time asked for: a pause of 2 s takes 20 ms.
const vr::Sleeper kFastSleeper = [](double s) {
  std::this_thread::sleep_for(std::chrono::duration<double>(s / 100.0));
};

struct Fixture {
  RecordingReportDelegate delegate;
  RecordingHost host;
  FakeConnectivity connectivity;
  vr::UploadFlags flags;
  std::string dir;
  vr::ErrorLog errorLog;
  std::shared_ptr<vr::ReportUpload> upload;
  Fixture(const std::string& name, const std::string& cs, vr::Sleeper sleeper = kFastSleeper)
      : dir(scratchDir(name)), errorLog(dir + "/errorlog.txt") {
    upload = std::make_shared<vr::ReportUpload>(delegate, host, connectivity, flags, errorLog,
                                                makeClient, cs, std::move(sleeper));
  }
};

}  // namespace

// Blocks are 1 MiB and the last one takes the remainder: 3 * M + 5 bytes make 4 blocks, three full
// ones and one of 5 bytes. An exact multiple gets no extra empty block, but an empty file still
// counts as one block of length 0.
TEST(ReportUploadBlocks, BlockArithmetic) {
  const uint64_t M = 1048576;
  struct Case {
    uint64_t size;
    int count;
    std::vector<uint64_t> lengths;
  } cases[] = {
      {0, 1, {0}},
      {1, 1, {1}},
      {M - 1, 1, {M - 1}},
      {M, 1, {M}},
      {M + 1, 2, {M, 1}},
      {3 * M, 3, {M, M, M}},
      {3 * M + 5, 4, {M, M, M, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vr::ReportUpload::blockCount(c.size), c.count) << c.size;
    for (size_t k = 0; k < c.lengths.size(); ++k)
      EXPECT_EQ(vr::ReportUpload::blockLength(c.size, k), c.lengths[k]) << c.size << " block " << k;
  }
  // A set drops duplicates, so 50 entries at the end mean that all 50 ids differ.
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = vr::ReportUpload::newBlockId();
    // 44 characters with one '=' at the end fit the Base64 form of 32 bytes: eleven groups of
    // four, the last one padded. The blob store wants all block ids of a blob to have the same
    // length.
    EXPECT_EQ(id.size(), 44u);
    EXPECT_EQ(id.back(), '=');
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
  // The report id also names the container, and container names allow only lower-case letters,
  // digits and hyphens.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$")
                  .match(QString::fromStdString(vr::ReportUpload::newReportId()))
                  .hasMatch());
}

TEST(CloudReportUpload, FilesArriveWholeInOneContainerAndMissingOnesAreLogged) {
  REQUIRE_EMULATOR();
  Fixture f("UploadWhole", connection(endpoint));
  const uint64_t M = 1048576;
  // The sizes sit at the edges of the block arithmetic and give 1, 1, 2 and 3 blocks.
  std::vector<std::pair<std::string, size_t>> files = {
      {"empty.mov", 0}, {"one.mp4", M}, {"oneplus.m4v", M + 1}, {"three.avi", 3 * M}};
  std::vector<vr::UploadRow> rows;
  std::map<std::string, std::string> contents;
  // Each file gets another seed, so blobs swapped between names would not pass the comparison.
  unsigned seed = 1;
  for (auto& [name, size] : files) {
    std::string path = f.dir + "/" + name;
    contents[name] = writeRandomFile(path, size, seed++);
    rows.push_back({path, true});
  }
  rows.push_back({f.dir + "/gone.mov", true});   // listed, then deleted
  rows.push_back({f.dir + "/skipped.mov", false});  // unchecked and missing: logged too
  // A second file of the same name from another folder keeps its own blob.
  std::filesystem::create_directories(f.dir + "/other");
  // The expected blob name: the second one.mp4 gets " (2)" before its extension instead of
  // overwriting the first.
  contents["one (2).mp4"] = writeRandomFile(f.dir + "/other/one.mp4", 10, 99);
  rows.push_back({f.dir + "/other/one.mp4", true});

  // Six of the seven rows are checked: the first four, gone.mov and other/one.mp4. skipped.mov is
  // not.
  ASSERT_TRUE(f.upload->uploadFileWithSelectedCount("me@example.org", rows, 6, "details"));
  f.upload->waitUntilFinished();

  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint));
  // A separate client reads the results back from the store, so the checks do not rest on what the
  // upload says about itself.
  vr::SharedKeyBlobClient reader(account, 20000);
  const std::string c = f.upload->reportId();
  EXPECT_EQ(signedGet(reader, account, "/" + c + "/email.txt", {}).body, "me@example.org");
  for (auto& [name, data] : contents) {
    // The name goes into a URL path: "one (2).mp4" becomes "one%20%282%29.mp4".
    const std::string enc = QUrl::toPercentEncoding(QString::fromStdString(name)).toStdString();
    Got g = signedGet(reader, account, "/" + c + "/" + enc, {});
    EXPECT_EQ(g.status, 200) << name;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of
    // random bytes.
    EXPECT_TRUE(g.body == data) << name << ": " << g.body.size() << " bytes, want " << data.size();
    Got list = signedGet(reader, account, "/" + c + "/" + enc, {{"comp", "blocklist"}, {"blocklisttype", "committed"}});
    // Counts the entries of the committed list; the closing bracket in the pattern keeps the
    // enclosing BlockList element out. The empty file is expected to have one block as well.
    const int blocks = int(QString::fromStdString(list.body).count("<Block>"));
    EXPECT_EQ(blocks, vr::ReportUpload::blockCount(data.size())) << name;
  }
  // The lines follow the order of the rows, and files that were sent leave none.
  EXPECT_EQ(readFile(f.dir + "/errorlog.txt"),
            f.dir + "/gone.mov Failed to upload.\n" + f.dir + "/skipped.mov Failed to upload.\n");
  // Failures: page "1" with the count of files sent, and a mail with their links.
  ASSERT_FALSE(f.delegate.headers.empty());
  // Seven rows less the two missing files make 5, which is also the number of links in the mail.
  EXPECT_EQ(f.delegate.headers.back(), "5 File uploaded sucessfully.");
  EXPECT_EQ(f.delegate.pages.front(), "2|Cancel|hidden");
  EXPECT_EQ(f.delegate.pages.back(), "1|Close|hidden");
  ASSERT_EQ(f.host.mails.size(), 1u);
  EXPECT_EQ(f.host.mails[0].size(), 5u);
  EXPECT_EQ(f.host.mails[0][0], endpoint + "/" + c + "/empty.mov");
  // One missing file is enough to keep the flag unset, even though the mail was accepted.
  EXPECT_FALSE(f.flags.uploadCompleted);
  // Percentages of the 3-block file: 0, 33.3, 66.6.
  std::vector<double> p = f.delegate.percents;
  // The run is sought as neighbouring, exactly equal values: two zeros, then 1 * 100 / 3 and 2 *
  // 100 / 3. The 2-block file before it reaches 50, so its values can't match.
  const std::vector<double> threeBlocks = {0.0, 0.0, 100.0 / 3, 200.0 / 3};
  EXPECT_NE(std::search(p.begin(), p.end(), threeBlocks.begin(), threeBlocks.end()), p.end());
  f.errorLog.removeIfCreated();
  EXPECT_FALSE(vr::test::fileExists(f.dir + "/errorlog.txt"));
}

TEST(CloudReportUpload, EachBlockGoesOutWhenTheLastCompletedWithoutSleeping) {
  REQUIRE_EMULATOR();
  // Every sleep the upload asks for is counted (and shortened): waiting for a
  // block's completion must cost none, where a 1 s poll per block would have
  // cost about 12 s for these 12 blocks.
  std::atomic<int> sleeps{0};
  std::atomic<double> slept{0};
  vr::Sleeper counting = [&](double s) {
    ++sleeps;
    slept = slept + s;
    std::this_thread::sleep_for(std::chrono::duration<double>(s / 100.0));
  };
  Fixture f("UploadNoSleeps", connection(endpoint), counting);
  const uint64_t M = 1048576;
  const std::string data = writeRandomFile(f.dir + "/twelve.mov", 11 * M + 1, 12);
  std::promise<void> finished;
  f.upload->setFinishedHandler([&]() { finished.set_value(); });
  ASSERT_TRUE(f.upload->uploadFileWithSelectedCount("me@example.org", {{f.dir + "/twelve.mov", true}}, 1, "x"));
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(sleeps.load(), 0) << slept.load() << " s of sleeps asked for";
  EXPECT_EQ(f.delegate.pages.back(), "4|Close|hidden");

  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint));
  vr::SharedKeyBlobClient reader(account, 20000);
  EXPECT_TRUE(signedGet(reader, account, "/" + f.upload->reportId() + "/twelve.mov", {}).body == data);
  std::vector<double> expected{0.0, 0.0};  // the start, then the row
  for (int k = 0; k < 12; ++k) expected.push_back(k * (100.0 / 12));
  EXPECT_EQ(f.delegate.percents, expected);
}

TEST(CloudReportUpload, AllSentSelectsReportSentAfterTheMailWentOut) {
  REQUIRE_EMULATOR();
  // The same upload twice, with only the host's answer to the mail changed, so the differences
  // below come from the mail alone.
  for (bool accepted : {true, false}) {
    Fixture f(accepted ? "UploadSent" : "UploadMailRefused", connection(endpoint));
    f.host.mailAccepted = accepted;
    writeRandomFile(f.dir + "/a.mov", 1000, 3);
    ASSERT_TRUE(f.upload->uploadFileWithSelectedCount("me@example.org", {{f.dir + "/a.mov", true}}, 1, "x"));
    f.upload->waitUntilFinished();
    ASSERT_EQ(f.host.mails.size(), 1u);
    EXPECT_EQ(f.host.mails[0].size(), 1u);
    // The flag follows the mail and not just the transfer: with the file stored but the mail
    // refused, the report does not count as sent.
    EXPECT_EQ(f.flags.uploadCompleted.load(), accepted);
    if (accepted) {
      EXPECT_EQ(f.delegate.pages.back(), "4|Close|hidden");
    } else {
      // After a refused mail the last page change is still the one to the progress page, and the
      // connection message is the last alert.
      EXPECT_EQ(f.delegate.pages.back(), "2|Cancel|hidden");
      ASSERT_FALSE(f.host.messages.empty());
      EXPECT_EQ(f.host.messages.back(),
                "Please check your internet connection and try again.|information-icon|shown");
    }
    EXPECT_FALSE(vr::test::fileExists(f.dir + "/errorlog.txt"));
  }
}

TEST(CloudReportUpload, AbortDeletesTheContainer) {
  REQUIRE_EMULATOR();
  Fixture f("UploadAbort", connection(endpoint));
  writeRandomFile(f.dir + "/big.mov", 4 * 1048576, 5);
  f.delegate.onPercent = [&](double p) {
    // The file has 4 blocks, so the first value above 0 is 1 * 100 / 4 = 25. The abort thus falls
    // in the middle of the transfer, with the container already created.
    if (p > 0) f.flags.AbortError = true;  // the user confirms the abort during the file
  };
  ASSERT_TRUE(f.upload->uploadFileWithSelectedCount("me@example.org", {{f.dir + "/big.mov", true}}, 1, "x"));
  f.upload->waitUntilFinished();
  EXPECT_EQ(f.delegate.pages.back(), "3|Close|hidden");
  EXPECT_TRUE(f.host.mails.empty());
  auto account = *vr::StorageAccount::fromConnectionString(connection(endpoint));
  vr::SharedKeyBlobClient reader(account, 20000);
  // email.txt is stored with each report, so a 404 for it shows that the container's content is
  // gone and not just the unfinished file.
  EXPECT_EQ(signedGet(reader, account, "/" + f.upload->reportId() + "/email.txt", {}).status, 404);
}

TEST(CloudReportUpload, UnreachableStoreOrOfflineShowsTheConnectionMessage) {
  REQUIRE_EMULATOR();
  const std::string message = "Please check your internet connection and try again.|information-icon|shown";
  {
    Fixture f("UploadOffline", connection(endpoint));
    f.connectivity.online = false;
    EXPECT_FALSE(f.upload->uploadFileWithSelectedCount("me@example.org", {}, 0, "x"));
    EXPECT_EQ(f.host.messages, std::vector<std::string>{message});
    EXPECT_TRUE(f.delegate.pages.empty());
  }
  // A connection string that is not there or cannot be used is named (never
  // shown), with no retry: it is no connection fault.
  const std::pair<std::string, std::string> settings[] = {
      {"", "the setting VR_STORAGE_CONNECTION_STRING is not configured."},
      {"AccountName=x;AccountKey=c2VjcmV0", "the setting VR_STORAGE_CONNECTION_STRING does not hold a usable value."},
  };
  for (const auto& [cs, said] : settings) {
    Fixture f("UploadBadConnection", cs);
    EXPECT_FALSE(f.upload->uploadFileWithSelectedCount("me@example.org", {}, 0, "x"));
    EXPECT_EQ(f.host.messages, std::vector<std::string>{"Problem reports are not set up on this computer: " + said +
                                                        "|information-icon|hidden"});
    EXPECT_TRUE(f.delegate.pages.empty());  // the message page stays
  }
  {
    std::string key = kDevKey;
    key[0] = key[0] == 'A' ? 'B' : 'A';
    Fixture f("UploadWrongKey", connection(endpoint, key));
    writeRandomFile(f.dir + "/a.mov", 10, 1);
    EXPECT_TRUE(f.upload->uploadFileWithSelectedCount("me@example.org", {{f.dir + "/a.mov", true}}, 1, "x"));
    f.upload->waitUntilFinished();
    EXPECT_EQ(f.host.messages, std::vector<std::string>{message});
    EXPECT_FALSE(f.flags.uploadCompleted);
    EXPECT_TRUE(f.host.mails.empty());
  }
}

// An ErrorLog removes its file only if it created it. In the first block there is no file, so the
// log creates one and may delete it.
TEST(ReportErrorLog, OnlyALogThisReportCreatedIsRemoved) {
  std::string dir = scratchDir("ErrorLogOwner");
  {
    vr::ErrorLog log(dir + "/errorlog.txt");
    log.appendFailedUpload("/a b/c.mov");
    log.appendFailedUpload("/d.mov");
    EXPECT_EQ(readFile(dir + "/errorlog.txt"), "/a b/c.mov Failed to upload.\n/d.mov Failed to upload.\n");
    log.removeIfCreated();
    EXPECT_FALSE(fileExists(dir + "/errorlog.txt"));
  }
  {
    // Here the file exists before the log is used: the failed upload is added below the old text,
    // and removeIfCreated() must leave both in place.
    std::ofstream(dir + "/errorlog.txt") << "the user's own notes\n";
    vr::ErrorLog log(dir + "/errorlog.txt");
    log.appendFailedUpload("/x.mov");
    log.removeIfCreated();
    EXPECT_EQ(readFile(dir + "/errorlog.txt"), "the user's own notes\n/x.mov Failed to upload.\n");
  }
}

namespace {

// A store that takes every request, answering each on a thread of its own
// as the real client does.
struct AcceptingStore : vr::BlobStoreClient {
  std::mutex m;
  std::vector<std::thread> threads;
  // The upload may let go of its last reference inside a completion, on one
  // of these threads: that one is left to end by itself, as the real client
  // does, instead of joining itself.
  ~AcceptingStore() override {
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }
  void answer(vr::BlobCompletion done) {
    std::lock_guard l(m);
    threads.emplace_back([done = std::move(done)] { done(std::nullopt); });
  }
  void createContainerIfNotExists(const std::string&, vr::BlobCompletion done) override { answer(std::move(done)); }
  void uploadText(const std::string&, const std::string&, const std::string&, vr::BlobCompletion done) override {
    answer(std::move(done));
  }
  void putBlock(const std::string&, const std::string&, const std::string&, std::vector<uint8_t>,
                vr::BlobCompletion done) override {
    answer(std::move(done));
  }
  void putBlockList(const std::string&, const std::string&, const std::vector<std::string>&,
                    vr::BlobCompletion done) override {
    answer(std::move(done));
  }
  void deleteContainer(const std::string&, vr::BlobCompletion done) override { answer(std::move(done)); }
  std::string blobUrl(const std::string& container, const std::string& blob) const override {
    return "http://127.0.0.1:10000/devstoreaccount1/" + container + "/" + blob;
  }
};

struct Lines {
  std::mutex m;
  std::vector<std::string> lines;
  void add(std::string_view t) {
    std::lock_guard l(m);
    lines.emplace_back(t);
  }
  bool any(const std::function<bool(const std::string&)>& test) {
    std::lock_guard l(m);
    return std::any_of(lines.begin(), lines.end(), test);
  }
};

}  // namespace

TEST(ReportUploadLog, TheConsoleHoldsNoBlockLinesAddressesOrCommitsOnlyTheAppLogDoes) {
  Lines console, detail;
  vr::setLogSink([&](std::string_view t) { console.add(t); });
  vr::setDetailLogSink([&](std::string_view t) { detail.add(t); });
  {
    auto store = std::make_shared<AcceptingStore>();
    RecordingReportDelegate delegate;
    RecordingHost host;
    FakeConnectivity connectivity;
    vr::UploadFlags flags;
    const std::string dir = scratchDir("UploadLog");
    vr::ErrorLog errorLog(dir + "/errorlog.txt");
    auto upload = std::make_shared<vr::ReportUpload>(
        delegate, host, connectivity, flags, errorLog, [store](const std::string&) { return store; },
        "DefaultEndpointsProtocol=http;AccountName=a;AccountKey=c2VjcmV0", kFastSleeper);
    writeRandomFile(dir + "/three.mov", 3 * 1048576, 7);
    ASSERT_TRUE(upload->uploadFileWithSelectedCount(
        "me@example.org", {{dir + "/three.mov", true}, {dir + "/gone.mov", true}}, 2, "x"));
    upload->waitUntilFinished();
    ASSERT_EQ(host.mails.size(), 1u);
  }
  vr::setLogSink({});
  vr::setDetailLogSink({});
  auto isDetail = [](const std::string& l) {
    return QRegularExpression("^[0-9]+ (IN|OUT)$").match(QString::fromStdString(l)).hasMatch() ||
           l == "Committing Block" || l.find("http://") != std::string::npos;
  };
  // The blocks, the commit and the file's address are in the application's
  // log; on the console only what went wrong.
  EXPECT_TRUE(detail.any([](const std::string& l) { return l == "0 IN"; }));
  // A block's completion may run before or after the sender counts it, so
  // its line gives the count of that moment.
  EXPECT_TRUE(detail.any([](const std::string& l) {
    return QRegularExpression("^[0-9]+ OUT$").match(QString::fromStdString(l)).hasMatch();
  }));
  EXPECT_TRUE(detail.any([](const std::string& l) { return l == "Committing Block"; }));
  EXPECT_TRUE(detail.any([](const std::string& l) { return l.find("/three.mov") != std::string::npos; }));
  EXPECT_FALSE(console.any(isDetail));
  EXPECT_FALSE(console.any([](const std::string& l) { return l.find("c2VjcmV0") != std::string::npos; }));
  EXPECT_FALSE(detail.any([](const std::string& l) { return l.find("c2VjcmV0") != std::string::npos; }));
}
