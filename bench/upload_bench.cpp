// The problem report's upload of one file to a blob store (the emulator of
// tools/blobstore-emulator.sh), with the real client and the real sleeper:
//   upload_bench ENDPOINT SIZE_MB [SCRATCH_DIR]
// prints "size_MB seconds MB_per_s VmPeak_MiB VmHWM_MiB VmSize_end_MiB" for
// one upload of a file of SIZE_MB x 1,000,000 random bytes. The container
// is deleted afterwards.

#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "app/platform/SharedKeyBlobClient.h"
#include "app/platform/StorageAccount.h"
#include "app/report/ErrorLog.h"
#include "app/report/ReportUpload.h"

namespace {

// The emulator's published development account (not a secret).
constexpr const char* kDevKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

struct QuietDelegate : ErrorReportDelegate {
  void changeErrorTabViewWithIdentifier(const std::string&, const std::string&, bool) override {}
  void changeUploadFileName(const std::string&) override {}
  void updatePercentageForErrorUpload(double) override {}
  void failedUploadWithHeader(const std::string&) override {}
  void failedUploadWithHeaderState(bool) override {}
};

struct AcceptingHost : vr::ReportUploadHost {
  std::string message;
  void runAlertWithMessage(const std::string& m, const std::string&, bool) override { message = m; }
  void sendReportMail(const std::vector<std::string>&, const std::string&,
                      std::function<void(bool)> done) override {
    done(true);
  }
};

struct Online : vr::Connectivity {
  bool isOnline() override { return true; }
};

// A "/proc/self/status" field in MiB.
double statusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: upload_bench ENDPOINT SIZE_MB [SCRATCH_DIR]\n");
    return 64;
  }
  QCoreApplication app(argc, argv);
  const std::string endpoint = argv[1];
  const uint64_t size = uint64_t(std::stod(argv[2]) * 1e6);
  const std::string dir = argc > 3 ? argv[3] : "/tmp";
  const std::string file = dir + "/upload_bench_" + std::to_string(::getpid()) + ".bin";
  {
    std::mt19937_64 rng(7);
    std::ofstream out(file, std::ios::binary);
    std::vector<uint64_t> chunk(1 << 17);
    for (uint64_t done = 0; done < size;) {
      for (auto& v : chunk) v = rng();
      const uint64_t n = std::min<uint64_t>(size - done, chunk.size() * sizeof(uint64_t));
      out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n));
      done += n;
    }
  }

  const std::string cs = "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=" +
                         std::string(kDevKey) + ";BlobEndpoint=" + endpoint + ";";
  std::shared_ptr<vr::BlobStoreClient> client;
  auto factory = [&client](const std::string& c) -> std::shared_ptr<vr::BlobStoreClient> {
    auto account = vr::StorageAccount::fromConnectionString(c);
    if (!account) return nullptr;
    client = std::make_shared<vr::SharedKeyBlobClient>(*account);
    return client;
  };
  QuietDelegate delegate;
  AcceptingHost host;
  Online online;
  vr::UploadFlags flags;
  vr::ErrorLog errorLog(dir + "/upload_bench_errorlog.txt");
  auto upload = std::make_shared<vr::ReportUpload>(delegate, host, online, flags, errorLog, factory, cs);
  std::promise<void> finished;
  upload->setFinishedHandler([&finished]() { finished.set_value(); });

  const auto start = std::chrono::steady_clock::now();
  if (!upload->uploadFileWithSelectedCount("bench@example.com", {{file, true}}, 1, "bench")) {
    std::fprintf(stderr, "upload_bench: not started: %s\n", host.message.c_str());
    ::unlink(file.c_str());
    return 1;
  }
  finished.get_future().wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const bool sent = flags.uploadCompleted.load() && upload->links().size() == 1;
  const double peak = statusMiB("VmPeak"), hwm = statusMiB("VmHWM"), end = statusMiB("VmSize");

  std::promise<void> deleted;
  client->deleteContainer(upload->reportId(), [&deleted](std::optional<std::string>) { deleted.set_value(); });
  deleted.get_future().wait();
  ::unlink(file.c_str());
  if (!sent) {
    std::fprintf(stderr, "upload_bench: the upload did not complete\n");
    return 1;
  }
  std::printf("%.0f %.2f %.1f %.0f %.0f %.0f\n", double(size) / 1e6, seconds, double(size) / 1e6 / seconds,
              peak, hwm, end);
  return 0;
}
