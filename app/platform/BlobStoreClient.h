#pragma once
// The cloud blob store the problem report uploads to (Blob REST service,
// version 2015-02-21, shared-key signing). Every completion runs on a
// background thread of the client, never on the caller's thread, and one
// blocked completion never holds the others back. A completion receives only
// an error text, or none on success.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vr {

using BlobCompletion = std::function<void(std::optional<std::string> error)>;

class BlobStoreClient {
 public:
  virtual ~BlobStoreClient() = default;

  virtual void createContainerIfNotExists(const std::string& container, BlobCompletion done) = 0;
  virtual void uploadText(const std::string& container, const std::string& blob,
                          const std::string& text, BlobCompletion done) = 0;
  virtual void putBlock(const std::string& container, const std::string& blob,
                        const std::string& blockId, std::vector<uint8_t> data,
                        BlobCompletion done) = 0;
  // Commits the blob as the listed blocks, in list order ("Latest" kind).
  virtual void putBlockList(const std::string& container, const std::string& blob,
                            const std::vector<std::string>& blockIds, BlobCompletion done) = 0;
  virtual void deleteContainer(const std::string& container, BlobCompletion done) = 0;
  // The blob's primary address: blob endpoint, container, blob name
  // (percent-encoded).
  virtual std::string blobUrl(const std::string& container, const std::string& blob) const = 0;
};

}  // namespace vr
