/*
 * Assembles the application's services; the sleeper is not set here and keeps its default.
 */
#include "app/report/ReportServices.h"

#include "app/platform/QtHttpPoster.h"
#include "app/platform/SharedKeyBlobClient.h"
#include "app/platform/StorageAccount.h"

namespace vr {

ReportServices ReportServices::standard() {
  ReportServices s;
  s.deployment = DeploymentSettings::load();
  s.poster = std::make_shared<QtHttpPoster>();
  s.clientFactory = [](const std::string& connection) -> std::shared_ptr<BlobStoreClient> {
    auto account = StorageAccount::fromConnectionString(connection);
    // A connection string that yields no account gives a null client, which the factory's user has
    // to check for.
    if (!account) return nullptr;
    return std::make_shared<SharedKeyBlobClient>(*account);
  };
  return s;
}

}  // namespace vr
