#pragma once
// BlobStoreClient over Qt Network. Requests run on a small set of worker
// threads, each of which also runs the completion of its request. A request
// goes to an idle worker, or to a new one when every worker is busy (a
// completion may block its worker while it waits for a later request), so
// one blocked completion never holds the others back. A worker keeps its
// network connections for its next request and ends after a while without
// work; ended workers are joined, so threads do not pile up over a long
// upload. The destructor waits for every request.

#include <map>
#include <memory>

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
  struct Workers;
  void start(Request r, BlobCompletion done);
  std::string containerPath(const std::string& container) const;
  std::string blobPath(const std::string& container, const std::string& blob) const;

  StorageAccount account_;
  std::string endpointPath_;  // the endpoint's own path, e.g. "/devstoreaccount1" or ""
  int timeoutMs_;
  std::shared_ptr<Workers> workers_;  // shared with the worker threads
};

}  // namespace vr
