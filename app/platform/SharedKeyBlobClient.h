#pragma once
// BlobStoreClient over Qt Network. Each request runs on a thread of its own,
// which also runs its completion; the destructor waits for all of them.

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/platform/BlobStoreClient.h"
#include "app/platform/StorageAccount.h"

namespace vr {

class SharedKeyBlobClient : public BlobStoreClient {
 public:
  explicit SharedKeyBlobClient(StorageAccount account, int timeoutMs = 60000);
  ~SharedKeyBlobClient() override;

  void createContainerIfNotExists(const std::string& container, BlobCompletion done) override;
  void uploadText(const std::string& container, const std::string& blob, const std::string& text,
                  BlobCompletion done) override;
  void putBlock(const std::string& container, const std::string& blob, const std::string& blockId,
                std::vector<uint8_t> data, BlobCompletion done) override;
  void putBlockList(const std::string& container, const std::string& blob,
                    const std::vector<std::string>& blockIds, BlobCompletion done) override;
  void deleteContainer(const std::string& container, BlobCompletion done) override;
  std::string blobUrl(const std::string& container, const std::string& blob) const override;

  struct Request {
    std::string verb;
    std::string path;                                        // encoded, from the endpoint's root
    std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
    std::map<std::string, std::string> headers;              // x-ms-* and content headers
    std::vector<uint8_t> body;
    std::vector<int> okStatus;  // statuses that count as success
  };

  // The Authorization header value for a request (shared key, 2015-02-21).
  // Exposed for tests.
  std::string authorization(const Request& r, const std::string& date) const;

 private:
  void start(Request r, BlobCompletion done);
  std::string containerPath(const std::string& container) const;
  std::string blobPath(const std::string& container, const std::string& blob) const;

  StorageAccount account_;
  std::string endpointPath_;  // the endpoint's own path, e.g. "/devstoreaccount1" or ""
  int timeoutMs_;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

}  // namespace vr
