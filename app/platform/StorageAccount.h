#pragma once
// A storage account taken from a connection string
// ("DefaultEndpointsProtocol=https;AccountName=...;AccountKey=...;
// EndpointSuffix=..." or with "BlobEndpoint=..."). The key is held only to
// sign requests: it is never logged or shown.

#include <optional>
#include <string>
#include <vector>

namespace vr {

struct StorageAccount {
  std::string accountName;
  std::vector<uint8_t> accountKey;  // decoded from base64
  std::string blobEndpoint;         // without a trailing "/"

  // None when the string is unusable: a field missing, a key that is not
  // base64, or an endpoint that is neither https nor a loopback address.
  static std::optional<StorageAccount> fromConnectionString(const std::string& connection);
};

}  // namespace vr
