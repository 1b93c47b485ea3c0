#pragma once
// How the problem report drives its upload window. Each method may be called
// on any thread; the implementation hands the change to the main thread, and
// calls made from one thread take effect in their order.

#include <string>

class ErrorReportDelegate {
 public:
  virtual ~ErrorReportDelegate() = default;
  virtual void changeErrorTabViewWithIdentifier(const std::string& identifier,
                                                const std::string& confirmationButtonTitle,
                                                bool retryButtonHidden) = 0;
  virtual void changeUploadFileName(const std::string& text) = 0;
  virtual void updatePercentageForErrorUpload(double percent) = 0;
  virtual void failedUploadWithHeader(const std::string& text) = 0;
  virtual void failedUploadWithHeaderState(bool state) = 0;
};
